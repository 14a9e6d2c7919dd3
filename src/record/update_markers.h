// Removal of the update markers /opt/good and /opt/set/good, which confirms a successful start to the update procedure.
#pragma once

struct Works;

// Seconds the marker thread waits before removing the markers.
constexpr int kMarkerDelaySeconds = 30;

// Thread body: waits kMarkerDelaySeconds of board time (ending early when the controller stops),
// then removes the markers.
void* AggFWThread(void* works);

// Removes /opt/good (remounting the root file system read-write around it) and /opt/set/good
// (inside the settings writer's remounts of the settings partition). Returns the result of the
// last board command.
int DeleteLastGoodLink();
