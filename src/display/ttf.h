// Anti-aliased TrueType text on the panel: the font slots, their loader, the renderer and the width measure.
#pragma once

struct FrameBuffer;

constexpr int kFontSlots = 20;

// Opens face 0 of the font file (an absolute board path) into the slot at the pixel size; true
// when it did. A file that cannot be opened leaves the slot empty; the log names the file and
// FreeType's reason.
bool TTFLoad(const char* filename, int pixelSize, int fontSlot);

// Loads the slots the screens use (the fixed table of font files and sizes). A file that cannot
// be opened is reported once, and its slots get DejaVu Sans (bold for the bold slots) from the
// system's font directory instead.
void LoadFonts();

// Draws the zero-terminated UTF-8 text into fb's draw frame, the first glyph's bitmap at column
// x and the baseline on row y, blended by each glyph's coverage; an ill-formed byte sequence is
// drawn as the missing glyph. An empty slot draws nothing. Takes the drawing lock itself as well
// (the glyph slots are shared), so a caller that holds it for its compose simply keeps it.
void putString(int fontSlot, int x, int y, const char* text, int r, int g, int b, FrameBuffer* fb);

// The advance width of the text in whole pixels (0 for an empty slot): putString's pen moves by
// exactly this much. Takes the drawing lock as putString does.
int getStringSpace(int fontSlot, const char* text);

// Keeps each rendered glyph for the next call (on, the default) or renders every character anew
// (off); either way the same pixels are drawn and the same widths measured. For tests and
// benchmarks.
void SetGlyphCache(bool on);

// Releases every face and the library (tests, and the end of a run).
void TTFReleaseAll();
