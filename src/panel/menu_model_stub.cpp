// Link-time stand-in for the menu model until its own implementation lands: empty label sets and items.
#include <cstdio>

#include "panel/menu_model.h"

MenuPar menuPar[kMenuItems];
SoftKeySet Novamenu[kMenuScreens];
std::atomic<int32_t> MenuCount{kMenuItems};

void InitMenuNova(Works*) { MenuCount = kMenuItems; }

void LoadParameterMenu(Works*, char* out, int item) { snprintf(out, 20, "value %d", item); }
