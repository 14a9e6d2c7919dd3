// The version text of this software, as the log, the information file and the remote client show it.
#pragma once

constexpr char kSwVersion[] = "01.054";
