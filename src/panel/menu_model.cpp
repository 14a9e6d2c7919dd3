// The menu model: the list entries of the 37 settings items, from their table, and the soft-key label sets of the 17 screens.
#include "panel/menu_model.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "amplifier/error_list.h"
#include "record/works.h"
#include "panel/menu_items.h"
#include "panel/panel_keys.h"

MenuPar menuPar[kMenuItems];
SoftKeySet Novamenu[kMenuScreens];
std::atomic<int32_t> MenuCount{0};

namespace {

// The label sets as filled at start: line 1 and line 2 of keys 1..6, then the hold flags. The
// second lines of the work and save-tune screens that hold a format are formatted by InitMenuNova.
struct LabelSet {
  // Plain pointers, so a literal longer than a key line still compiles here; it is cut to 11
  // characters when copied into Novamenu.
  const char* line1[6];
  const char* line2[6];
  uint8_t flags;
};

constexpr LabelSet kLabels[kScreenCount] = {
    {{"  MEM", " IN-ATT", "   ANT", "  TUNE", "   SET", "   VIEW "}, {"BANK %i", "%sdB", "%d", " ", " ", " 1 "}, 0x21},
    {{" BACK ", "  ", "    UP", "  DOWN", " ", "  ENTER"}, {" ", " ", " ", " ", " ", " "}, 0},
    {{" ", "      <", "      >", "      - ", "     + ", "  ENTER"}, {" ", " ", " ", " ", " ", " "}, 0},
    {{" BACK ", " TUNE F", "  TUNE", "   ATU", "   ", "MANUAL"}, {" ", "   Off", "   Off", " ", " ", "Tune"}, 0},
    {{" BACK ", " down L", "   up L", " down C", "   up C", "STARTTX"}, {" ", " ", " ", " ", " ", " "}, 0x01},
    {{"  ", "  ", "    ", "     ", " Retry", "Cancel"}, {" ", " ", " ", " ", " ", " "}, 0},
    {{" BACK", " INTERF", "    UP", "  DOWN", "   UTIL", " ENTER"}, {"PWROFF", " ", " ", " ", " ", " "}, 0x01},
    {{"BACK", "     < ", "      > ", "      - ", "     + ", "SAVE"}, {" ", " ", " ", " ", " ", " "}, 0},
    {{"  ESC", "  BANK", "   ANT", " ", " ", "   SAVE"}, {" ", "   %i", "     %i", " ", " ", " "}, 0},
    {{"BACK", "  COPY", "   RESET", "  ", " ", " "}, {" ", " ", " ", " ", " ", " "}, 0},
    {{"BACK", " ORIGIN", "  DEST", "  ", " ", " START"}, {" ", " ", " ", " ", " ", "COPY"}, 0},
    {{"BACK", " BANK", "  ", "  ", " ", " START"}, {" ", " ", " ", " ", " ", "RESET"}, 0},
    {{" ESC", "    ", "     UP", "  DOWN", " ", "  ENTER"}, {" ", " ", " ", " ", " ", " "}, 0},
    {{" BACK", "   NEXT", "   STEP", "      -", "       +", "   SAVE"}, {" ", " ", " ", " ", " ", " "}, 0},
    {{"BACK", " ", "  ", "  ", " ", " "}, {"PWROFF", " ", " ", " ", " ", " "}, 0x01},
    {{" ESC", "   SET", "     UP", "  DOWN", "   TYPE", "  ENTER"}, {" ", " Default", " ", " ", " ", " "}, 0},
    {{" BACK", "   NEXT", "   ", "      -", "       +", "   SAVE"}, {" ", " ", " ", " ", " ", " "}, 0},
};

// Takes the room from the array type, so it accepts real arrays but no pointers; a longer text is
// cut to N - 1 characters and still terminated.
template <size_t N>
void Put(char (&dst)[N], const char* text) {
  snprintf(dst, N, "%s", text);
}

// Writes a label text, cut to its room.
__attribute__((format(printf, 3, 4))) void Format(char* out, size_t size, const char* fmt, ...) {
  // The result of vsnprintf is not looked at: a text that does not fit is simply cut to size - 1
  // bytes.
  va_list args;
  va_start(args, fmt);
  vsnprintf(out, size, fmt, args);
  va_end(args);
}

// The second label line of a key of a screen.
template <typename K>
char* Line2(Screen screen, K key) {
  return Novamenu[ScreenIndex(screen)].line2[KeyNumber(key) - 1];
}

}  // namespace

void InitMenuNova(Works* w) {
  for (int i = 0; i < kMenuItems; ++i) {
    const MenuItemRow& row = *MenuItemAt(i);
    menuPar[i] = MenuPar{row.listNumber, {}, {}, row.editor == ItemEditor::Address ? uint8_t{1} : uint8_t{0}};
    Put(menuPar[i].group, row.group);
    Put(menuPar[i].label, row.label);
  }
  for (SoftKeySet& set : Novamenu) set = SoftKeySet{};
  for (int s = 0; s < kScreenCount; ++s) {
    for (int k = 0; k < 6; ++k) {
      Put(Novamenu[s].line1[k], kLabels[s].line1[k]);
      Put(Novamenu[s].line2[k], kLabels[s].line2[k]);
    }
    Novamenu[s].flags = kLabels[s].flags;
  }
  int att = w->attenuator.load();
  Format(Line2(Screen::Work, WorkKey::Mem), 12, "BANK %i", w->NumBanco.load());
  Format(Line2(Screen::Work, WorkKey::InAtt), 12, "%sdB", AttVectStr[att >= 0 && att <= 3 ? att : 0]);
  Format(Line2(Screen::Work, WorkKey::Ant), 12, "%d", w->antenna.load() + 1);
  Format(Line2(Screen::SaveTune, SaveTuneKey::Bank), 12, "   %i", w->SaveBank.load());
  Format(Line2(Screen::SaveTune, SaveTuneKey::Ant), 12, "     %i", w->SaveAntenna.load() + 1);
  // The error descriptors' texts have one definition, the error table's. Start-up fills it
  // before the link runs; filling it again here would wipe a detail an early error has set.
  if (w->errTable[0].line1[0] == '\0') InitErrorTable(w);
  MenuCount = kMenuItems;
}
