// The drawing of one supervisor pass: the work screen composed in the draw frame and presented at once.
#pragma once

#include <cstddef>

struct Works;
struct TransceiverParams;

// What the drawing of a pass is asked to do besides the redraw that works->workImageRequest asks.
struct WorkScreenRequest {
  bool saverStarted = false;  // the screen saver has just come on: its picture becomes the background
  const TransceiverParams* params = nullptr;  // the pass's copy of the transceiver parameters (info page)
};

// The status text of the top line: "SW UPDATE   <LAN> <date>" while an update is offered, the LAN
// text alone when it reports no network ("N..." or "?o..."), else "<LAN> <date>".
void FormatStatusText(Works* works, char* out, size_t size);

// Composes the whole panel of one pass and presents it, all under the drawing lock and without
// waiting for anything else: the requested background (the work picture, or the start picture
// when the screen saver comes on), the clean background, the link-fault text, then either the
// screen saver's device name or the status text, the device name and the meters. While the
// controller stops (running 0) nothing is drawn, so that the closing picture stays. Without a
// screen only the requests are taken.
void DrawWorkScreen(Works* works, WorkScreenRequest* request);
