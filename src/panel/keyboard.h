// The service keyboard: a USB keyboard taken over for service keys (screenshot, settings save, remote service shell, CAT port lines, program end).
#pragma once

#include <cstdint>

struct Works;

// Where the keyboard's event device is looked for (under the board root); the first match is taken.
constexpr const char* kKeyboardPattern = "/dev/input/by-id/*-event-kbd";
// Board seconds between two searches for a keyboard.
constexpr int kKeyboardSearchSeconds = 20;
// The picture of the panel the screenshot key writes (under the board root).
constexpr const char* kScreenshotPath = "/tmp/screen.png";

// The service key that one event record of the keyboard presses (the platform's struct
// input_event, kInputEventSize bytes as the device gives them): its key code when the
// record is a key press (not an auto-repeat nor a release) of a service key, 0 for any other.
uint16_t ServiceKeyPressed(const unsigned char* record);

// Thread body: searches for the keyboard every kKeyboardSearchSeconds, takes it over
// (GrabInputDevice) and acts on the key presses of its service keys until works->running is 0
// or F12 ends the program. A keyboard that goes away (unplugged) sends the thread back to the search.
void* keyb(void* works);

// Launches the remote service shell: removes the update markers, waits 1 s, then runs the shell
// and returns when it does.
void RemoteConnection();
