// The playback of the remote client's audio: the thread th_scrivi that opens and sets up the output device per connection, and the callback that plays the ring.
#pragma once


struct SoundDevice;
struct Works;
struct PlaybackEvents;

// The playback thread; its argument is the works record. Runs while EnableWrite is '1': one
// cycle of open, set up, wait for the client and its first chunks, play, drain and close per
// connection. Ends the program when EnableWrite is switched off; a device failure ends the
// thread through ExitAUDIOwrite.
void* th_scrivi(void* works);

// The asynchronous handler of the output device, run by ALSA whenever the device can take
// more frames (in a signal handler): plays the ring period by period on that device. Its
// private data is the works record.
void MyRecCallback(SoundDevice* device, void* works);

// Raises error 10, closes the output device if it is open and switches playback off.
void ExitAUDIOwrite(Works* works);

// The events of the playback so far (what the callback met), for the tests and the log.
PlaybackEvents* PlaybackEventsOf();
