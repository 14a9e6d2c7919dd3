// The service actions the settings menu starts: remote/local switching, firmware and UI update, power off, the factory default and the full reset, and the safe save with its notice.
#pragma once

#include <cstdint>

struct Works;

// Starts remote operation: audio playback and capture, USB CAT and the sample stream, CW keying;
// the switches turned on are saved.
void StartThreadCommRemote(Works* works);
// Stops remote operation: the four switches go off (their threads end by themselves), the remote
// errors are cleared and the settings saved.
void ExitThreadRemote(Works* works);

// 1 while the amplifier transmits or is locked for transmission: update actions refuse then.
bool TransmitLocked(Works* works);

// Writes the settings file; on failure the old file stays, SaveFailed names the settings file and
// the screens say so. A save that works clears SaveFailed. Returns true when saved.
bool SaveSettings(Works* works);
// Records the outcome of a save of the file `which` (kSaveFail...).
void NoteSave(Works* works, bool saved, uint8_t which);
// The text the screens show for SaveFailed ("" when nothing failed).
const char* SaveFailureText(uint8_t which);

// ENTER on "Use Mode": to remote operation when LocalRemote is 1 and the transceiver, its CAT
// port, its audio and the EXT IO link are there; otherwise back to local operation.
void SwitchRemoteOperation(Works* works);
// ENTER on "Software Update (UI)".
void StartUiUpdate(Works* works);
// ENTER on "Firmware Update".
void StartFirmwareUpdate(Works* works);
// ENTER on "Remote Service": the remote service shell on a thread of its own, so that the
// buttons and the power micro-controller link keep running meanwhile.
void StartRemoteService(Works* works);
// True while the remote service shell started from the menu runs.
bool RemoteServiceRunning();
// ENTER on "Advanced Default" with its choice set: the settings reset, the factory default, then
// the amplifier's micro is restarted and the board reboots, with the keys blocked and the power
// left on. When the reboot command fails the keys work again.
void AdvancedDefault(Works* works);

// The factory default: the banks' files, the settings and the start-up commands anew.
void InitVar_Default(Works* works);
