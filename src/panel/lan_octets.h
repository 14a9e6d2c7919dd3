// The LAN addresses the menus edit live with the LAN settings; the panel reaches them here.
#pragma once

#include "system/lan_octets.h"
