// The menu list and the item editor: three item lines on their bands, the edited address by octets, the UI update line.
#include <cstdio>

#include "record/works.h"
#include "panel/lan_octets.h"
#include "panel/menu_items.h"
#include "panel/menu_model.h"
#include "panel/pages.h"
#include "display/ttf.h"
#include "panel/screen_draw.h"

namespace {

constexpr Colour kBand{40, 40, 40};
constexpr Colour kSelectedBand{80, 80, 80};

// The last table row, Advanced Default, is reachable only with the advanced menu on: of 37 items
// the last index is then 36, otherwise 35. An item that must stay visible therefore cannot be
// placed after it.
int LastVisibleItem(Works* w) {
  int count = MenuCount.load();
  int last = w->AdvancedMenu.load() != 0 ? count - 1 : count - 2;
  // The result indexes menuPar, so it is held within the array whatever the count says. Before
  // InitMenuNova the count is 0, which gives -1 or -2 and is raised to 0.
  if (last >= kMenuItems) last = kMenuItems - 1;
  return last < 0 ? 0 : last;
}

void DrawItemText(FrameBuffer* fb, int item, int y, int slot, Colour c) {
  char id[16];
  snprintf(id, sizeof id, "%d -", menuPar[item].id);
  PageText(fb, slot, 20, y, id, c);
  PageText(fb, slot, 70, y, menuPar[item].group, c);
  PageText(fb, slot, 350, y, menuPar[item].label, c);
}

// The address under edit in three pieces, the octet under the cursor in white.
void DrawAddress(FrameBuffer* fb, int y, const uint8_t* o, int cursor) {
  // Pieces that do not apply stay empty and take no width. With octets 10, 20, 30, 40 and cursor 1
  // they become "10.", "20" and ".30.40". The dots belong to the outer pieces, so only the digits
  // turn white.
  char before[20] = "", edited[8], after[20] = "";
  switch (cursor) {
    case 1: snprintf(before, sizeof before, "%i.", o[0]); break;
    case 2: snprintf(before, sizeof before, "%i.%i.", o[0], o[1]); break;
    case 3: snprintf(before, sizeof before, "%i.%i.%i.", o[0], o[1], o[2]); break;
    default: break;
  }
  // The cursor must be 0 to 3 here; DrawMenuPage limits it before the call.
  snprintf(edited, sizeof edited, "%i", o[cursor]);
  switch (cursor) {
    case 0: snprintf(after, sizeof after, ".%i.%i.%i", o[1], o[2], o[3]); break;
    case 1: snprintf(after, sizeof after, ".%i.%i", o[2], o[3]); break;
    case 2: snprintf(after, sizeof after, ".%i", o[3]); break;
    default: break;
  }
  int wBefore = getStringSpace(kSlotOblique24, before);
  int wEdited = getStringSpace(kSlotOblique24, edited);
  // Right-aligned at column 790 like the other values. Widths of 30, 20 and 50 start the pieces at
  // 690, 720 and 740. Measuring and drawing must use the same font slot, or the pieces would
  // overlap or drift apart.
  int x = 790 - wBefore - wEdited - getStringSpace(kSlotOblique24, after);
  PageText(fb, kSlotOblique24, x, y, before, kOrange);
  PageText(fb, kSlotOblique24, x + wBefore, y, edited, kWhite);
  PageText(fb, kSlotOblique24, x + wBefore + wEdited, y, after, kOrange);
}

void DrawUpdateLine(Works* w, FrameBuffer* fb) {
  if ((w->NoticeFlags.load() & kNoticeMenuLock) == 0) return;
  bool remoteService = (w->ServiceFlags.load() & kServiceRemoteArmed) != 0;
  uint8_t state = w->UiUpdateState.load();
  char text[96];
  // An armed remote service takes this branch whatever the update state is, so the firmware notice
  // of state 2 appears only while it is off.
  if (remoteService || state == 1) {
    uint8_t result = w->UpdateResult.load();
    if (result == 0)
      snprintf(text, sizeof text, "Update UI in progress: Wait for reset (max 5 min)");
    else
      snprintf(text, sizeof text, "Update UI error %i ", result);
  } else if (state == 2) {
    snprintf(text, sizeof text, "UI update: please first update the FW version at %d.%d", w->FwRequiredMajor.load(),
             w->FwRequiredMinor.load());
  } else {
    snprintf(text, sizeof text, "UI is running last version");
  }
  PageText(fb, kSlotRegular20, 5, 400, text, kWhite);
}

}  // namespace

void DrawMenuPage(Works* w) {
  FrameBuffer* fb = w->fbScreen;
  // While the info page is open the three lines move down 50 rows; the update line keeps its
  // place.
  int shift = (w->ScreenFlags.load() & 0x01) != 0 ? 50 : 0;
  FillRows(fb, 1, 799, 285 + shift, 310 + shift, kBand);
  FillRows(fb, 1, 799, 311 + shift, 339 + shift, kSelectedBand);
  FillRows(fb, 1, 799, 340 + shift, 364 + shift, kBand);

  int last = LastVisibleItem(w);
  int item = w->MenuItem.load();
  if (item < 0 || item > last) item = 0;
  // The list is a ring: with last at 35, item 0 has 35 above it and item 35 has 0 below.
  int previous = item == 0 ? last : item - 1;
  int next = item >= last ? 0 : item + 1;
  char value[64];
  // One buffer serves all three lines, so each text must be drawn before the next is loaded.
  LoadParameterMenu(w, value, previous);
  DrawItemText(fb, previous, 305 + shift, kSlotRegular22, kOrange);
  PageTextRight(fb, kSlotBold21, 790, 305 + shift, value, kOrange);
  LoadParameterMenu(w, value, next);
  DrawItemText(fb, next, 360 + shift, kSlotRegular22, kOrange);
  PageTextRight(fb, kSlotBold21, 790, 360 + shift, value, kOrange);

  // The selected item last, so that an address item's formatter leaves its octets for the editor.
  LoadParameterMenu(w, value, item);
  DrawItemText(fb, item, 335 + shift, kSlotOblique24, kFullWhite);
  if (w->screen.load() == Screen::MenuList) {
    // The address mark is tested too, because LAN_vect keeps pointing at the last address
    // formatted, which may be a neighbour's.
    PageTextRight(fb, kSlotBold24, 790, 335 + shift, value, kFullWhite);
  } else if (uint8_t* octets = LAN_vect.load(); menuPar[item].address == 1 && octets != nullptr &&
                                                  LAN_idx.load() != nullptr) {
    int cursor = LAN_idx.load()->load();
    DrawAddress(fb, 335 + shift, octets, cursor >= 0 && cursor < 4 ? cursor : 3);
  } else {
    PageTextRight(fb, kSlotOblique24, 790, 335 + shift, value, kWhite);
  }
  DrawUpdateLine(w, fb);
}
