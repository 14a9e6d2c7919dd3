// Anti-aliased TrueType text on the panel: the font slots, their loader, the renderer and the width measure.
#include "display/ttf.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include "display/fb_graph.h"
#include "display/utf8.h"
#include "platform/board_root.h"
#include "platform/framebuffer_device.h"
#include "platform/log.h"

namespace {

// FreeType's memory. Rendering a glyph frees the previous glyph's bitmap and allocates the next
// one; blocks of up to 512 KB are therefore kept after their release, in free lists by size
// class, and handed out again, so that steady drawing never reaches the heap. Larger blocks go
// straight to the heap.
struct alignas(16) BlockHeader {
  BlockHeader* next;  // in its class's free list while released
  int sizeClass;      // kDirect for a block taken from the heap as it was asked
};
static_assert(sizeof(BlockHeader) == 16);

constexpr int kSizeClasses = 14;  // 64 B << 0 .. 64 B << 13 = 512 KB
constexpr int kDirect = -1;

std::mutex g_memoryLock;
BlockHeader* g_freeBlocks[kSizeClasses];

int SizeClassOf(long size) {
  for (int c = 0; c < kSizeClasses; ++c)
    if (size <= (64L << c)) return c;
  return kDirect;
}

void* BlockAlloc(FT_Memory, long size) {
  int c = SizeClassOf(size);
  BlockHeader* h = nullptr;
  if (c != kDirect) {
    std::lock_guard<std::mutex> lock(g_memoryLock);
    h = g_freeBlocks[c];
    if (h != nullptr) g_freeBlocks[c] = h->next;
  }
  if (h == nullptr) {
    h = static_cast<BlockHeader*>(malloc(sizeof(BlockHeader) + static_cast<size_t>(c != kDirect ? 64L << c : size)));
    if (h == nullptr) return nullptr;
    h->sizeClass = c;
  }
  h->next = nullptr;
  return h + 1;
}

void BlockFree(FT_Memory, void* block) {
  if (block == nullptr) return;
  BlockHeader* h = static_cast<BlockHeader*>(block) - 1;
  if (h->sizeClass == kDirect) {
    free(h);
    return;
  }
  std::lock_guard<std::mutex> lock(g_memoryLock);
  h->next = g_freeBlocks[h->sizeClass];
  g_freeBlocks[h->sizeClass] = h;
}

void* BlockRealloc(FT_Memory memory, long curSize, long newSize, void* block) {
  if (block == nullptr) return BlockAlloc(memory, newSize);
  BlockHeader* h = static_cast<BlockHeader*>(block) - 1;
  if (h->sizeClass != kDirect && newSize <= (64L << h->sizeClass)) return block;
  void* moved = BlockAlloc(memory, newSize);
  if (moved == nullptr) return nullptr;
  memcpy(moved, block, static_cast<size_t>(std::min(curSize, newSize)));
  BlockFree(memory, block);
  return moved;
}

void ReleaseFreeBlocks() {
  std::lock_guard<std::mutex> lock(g_memoryLock);
  for (BlockHeader*& list : g_freeBlocks) {
    while (list != nullptr) {
      BlockHeader* next = list->next;
      free(list);
      list = next;
    }
  }
}

FT_MemoryRec_ g_memory{nullptr, BlockAlloc, BlockFree, BlockRealloc};

// The font slots: one FreeType library for all of them, a face, its glyph slot and its size.
FT_Library library = nullptr;
FT_Face face[kFontSlots];
FT_GlyphSlot slot[kFontSlots];
int fontSize[kFontSlots];

bool InitLibrary() {
  if (FT_New_Library(&g_memory, &library) != 0) {
    library = nullptr;
    return false;
  }
  FT_Add_Default_Modules(library);
  FT_Set_Default_Properties(library);
  return true;
}

void ReleaseSlot(int n) {
  if (face[n] != nullptr) FT_Done_Face(face[n]);
  face[n] = nullptr;
  slot[n] = nullptr;
  fontSize[n] = 0;
}

// The loaded face of a slot, or nullptr for an empty or unknown slot.
FT_Face LoadedFace(int fontSlot) {
  if (fontSlot < 0 || fontSlot >= kFontSlots) return nullptr;
  return face[fontSlot];
}

// 1.0 on the diagonal in 16.16 fixed point.
const FT_Matrix kIdentity{0x10000, 0, 0, 0x10000};

// The text colour's share of a blended channel, colour * c / 255, for every coverage c; kept for
// the colour last drawn, which the next text mostly shares. The caller holds the drawing lock.
struct ColourShares {
  int red = -1, green = -1, blue = -1;
  uint8_t share[256][3];  // blue, green, red
};
ColourShares g_shares;

const ColourShares& SharesOf(int red, int green, int blue) {
  if (g_shares.red != red || g_shares.green != green || g_shares.blue != blue) {
    for (int c = 0; c < 256; ++c) {
      g_shares.share[c][0] = static_cast<uint8_t>(blue * c / 255);
      g_shares.share[c][1] = static_cast<uint8_t>(green * c / 255);
      g_shares.share[c][2] = static_cast<uint8_t>(red * c / 255);
    }
    g_shares.red = red;
    g_shares.green = green;
    g_shares.blue = blue;
  }
  return g_shares;
}

// Blends count pixels, step bytes apart, with the text colour by their coverage: each channel
// becomes old * (255 - c) / 255 + colour * c / 255, and every pixel's fourth byte 0. Most of a
// glyph's box has no coverage, which leaves the colour as it was, and its strokes have full
// coverage, which gives the text colour itself: both skip the arithmetic with the same result.
void BlendRow(uint8_t* p, int64_t step, const uint8_t* coverage, int count, const ColourShares& colour) {
  for (int j = 0; j < count; ++j, p += step) {
    const int c = coverage[j];
    if (c != 0) {
      const uint8_t* share = colour.share[c];
      if (c == 255) {
        p[0] = share[0];
        p[1] = share[1];
        p[2] = share[2];
      } else {
        const int keep = 255 - c;
        p[0] = static_cast<uint8_t>(p[0] * keep / 255 + share[0]);
        p[1] = static_cast<uint8_t>(p[1] * keep / 255 + share[1]);
        p[2] = static_cast<uint8_t>(p[2] * keep / 255 + share[2]);
      }
    }
    p[3] = 0;
  }
}

// The glyph cache. Every supervisor pass writes the same few dozen characters; rendering each
// anew with FreeType costs several times the pass's two frame copies. A glyph is therefore kept
// after its first rendering, with what drawing and measuring read of FreeType's glyph slot:
// its coverage bitmap, its metrics and its advance. The key holds the slot, the character and
// the fraction of a pixel of the pen (the transform's translation), the only inputs of the
// rendering besides the face, so a cached glyph draws exactly the pixels a fresh one would. The
// table and the bitmap store are fixed in size; when either is full the cache starts again
// empty. A new face in a slot, or the release of all, empties it too.
struct CachedGlyph {
  bool used;
  bool loaded;   // FT_Load_Char succeeded; a character that fails is skipped, as uncached
  bool drawable; // an 8-bit grey bitmap with rows
  int fontSlot;
  uint32_t codePoint;
  int fractionX, fractionY;  // of the pen, 26.6 units
  int rows, pitch;
  FT_Pos height, bearingY, advanceX, advanceY;
  uint32_t offset;  // of the bitmap in the store
};

constexpr uint32_t kCacheEntries = 1024;  // a power of two, for the probe
constexpr uint32_t kCacheFill = kCacheEntries * 3 / 4;
constexpr uint32_t kCacheStore = 512 * 1024;

CachedGlyph g_glyphs[kCacheEntries];
uint8_t g_glyphStore[kCacheStore];
uint32_t g_glyphCount = 0;
uint32_t g_storeUsed = 0;
bool g_cacheOn = true;

void ClearGlyphCache() {
  for (CachedGlyph& e : g_glyphs) e.used = false;
  g_glyphCount = 0;
  g_storeUsed = 0;
}

uint32_t GlyphHash(int fontSlot, uint32_t codePoint, int fx, int fy) {
  uint32_t h = codePoint * 2654435761u;
  h ^= static_cast<uint32_t>(fontSlot) * 40503u + static_cast<uint32_t>(fx) * 97u + static_cast<uint32_t>(fy) * 7919u;
  return h ^ (h >> 15);
}

// The glyph of a character at the pen, from the cache or rendered into it; *fresh tells that
// FreeType's glyph slot holds it (the cache was off or full), so that the caller reads the slot.
// The caller holds the drawing lock.
const CachedGlyph* GlyphAt(int fontSlot, FT_Face f, uint32_t codePoint, const FT_Vector& pen, bool* fresh) {
  static CachedGlyph uncached;
  *fresh = false;
  const int fx = static_cast<int>(pen.x & 63), fy = static_cast<int>(pen.y & 63);
  uint32_t at = GlyphHash(fontSlot, codePoint, fx, fy) & (kCacheEntries - 1);
  if (g_cacheOn) {
    for (;; at = (at + 1) & (kCacheEntries - 1)) {
      const CachedGlyph& e = g_glyphs[at];
      if (!e.used) break;
      if (e.fontSlot == fontSlot && e.codePoint == codePoint && e.fractionX == fx && e.fractionY == fy) return &e;
    }
  }
  FT_Matrix matrix = kIdentity;
  FT_Vector delta = pen;
  FT_Set_Transform(f, &matrix, &delta);
  CachedGlyph g{};
  g.used = true;
  g.fontSlot = fontSlot;
  g.codePoint = codePoint;
  g.fractionX = fx;
  g.fractionY = fy;
  g.loaded = FT_Load_Char(f, codePoint, FT_LOAD_RENDER) == 0;
  FT_GlyphSlot glyph = f->glyph;
  uint32_t bytes = 0;
  if (g.loaded) {
    const FT_Bitmap& bitmap = glyph->bitmap;
    g.drawable = bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && bitmap.pitch > 0 && bitmap.rows > 0;
    g.rows = static_cast<int>(bitmap.rows);
    g.pitch = bitmap.pitch;
    g.height = glyph->metrics.height;
    g.bearingY = glyph->metrics.horiBearingY;
    g.advanceX = glyph->advance.x;
    g.advanceY = glyph->advance.y;
    if (g.drawable) bytes = static_cast<uint32_t>(g.rows) * static_cast<uint32_t>(g.pitch);
  }
  if (!g_cacheOn || bytes > kCacheStore / 8) {
    *fresh = true;
    uncached = g;
    return &uncached;
  }
  if (g_glyphCount >= kCacheFill || g_storeUsed + bytes > kCacheStore) {
    ClearGlyphCache();
    at = GlyphHash(fontSlot, codePoint, fx, fy) & (kCacheEntries - 1);
  }
  while (g_glyphs[at].used) at = (at + 1) & (kCacheEntries - 1);
  g.offset = g_storeUsed;
  if (bytes > 0) memcpy(g_glyphStore + g_storeUsed, glyph->bitmap.buffer, bytes);
  g_storeUsed += bytes;
  ++g_glyphCount;
  g_glyphs[at] = g;
  return &g_glyphs[at];
}

// The coverage bitmap of a glyph GlyphAt gave.
const uint8_t* CoverageOf(const CachedGlyph* g, bool fresh, FT_Face f) {
  return fresh ? f->glyph->bitmap.buffer : g_glyphStore + g->offset;
}

// FreeType's own text for an error code: its error list, expanded as the cases of a switch.
const char* FreeTypeErrorText(FT_Error error) {
  switch (FT_ERROR_BASE(error)) {
#undef FTERRORS_H_
#define FT_ERRORDEF(e, v, s) \
  case v:                    \
    return s;
#define FT_ERROR_START_LIST
#define FT_ERROR_END_LIST
#include FT_ERRORS_H
    default:
      return "unknown error";
  }
}

// Opens face 0 of the file at path (as this machine names it) into the slot at the pixel size;
// a failure is logged with shown, the file's name as the board knows it, and leaves the slot
// empty. The caller holds the drawing lock.
bool OpenFace(const std::string& path, const char* shown, int pixelSize, int fontSlot) {
  ReleaseSlot(fontSlot);  // a slot loaded again drops its former face
  ClearGlyphCache();      // and the glyphs rendered from it
  FT_Face loaded = nullptr;
  FT_Error error = library != nullptr ? FT_New_Face(library, path.c_str(), 0, &loaded) : FT_Err_Invalid_Library_Handle;
  if (FT_ERROR_BASE(error) == FT_Err_Unknown_File_Format) {
    LogError("FreeType: file format not supported: %s", shown);
    return false;
  }
  if (error != 0) {
    LogError("FreeType: file error: %s: %s (error %d)", shown, FreeTypeErrorText(error), error);
    return false;
  }
  LogInfo("Face loaded");
  if (FT_Set_Pixel_Sizes(loaded, 0, static_cast<FT_UInt>(pixelSize)) != 0) LogError("Error Setting Pixel Size");
  LogInfo("Pixel size sat");
  face[fontSlot] = loaded;
  slot[fontSlot] = loaded->glyph;
  fontSize[fontSlot] = pixelSize;
  return true;
}

}  // namespace

bool TTFLoad(const char* filename, int pixelSize, int fontSlot) {
  DrawGuard guard;  // the faces and the library are shared with every drawing thread
  if (fontSlot < 0 || fontSlot >= kFontSlots) {
    LogError("font slot %d does not exist: %s not loaded", fontSlot, filename);
    return false;
  }
  LogInfo("Iinitializing FreeType");
  if (library == nullptr && !InitLibrary()) LogError("Error initializing FreeType");
  LogInfo("Loading face: filename=%s", filename);
  return OpenFace(BoardPath(filename), filename, pixelSize, fontSlot);
}

void LoadFonts() {
  struct Font {
    const char* file;
    int size;
    int slot;
    bool bold;
  };
  static const Font kFonts[] = {
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 24, 0, true},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 22, 1, false},
      {"/opt/fonts/PTS55F_W.ttf", 22, 2, false},
      {"/opt/fonts/PTS75F_W.ttf", 24, 4, true},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 8, 5, false},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 14, 6, false},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf", 24, 7, false},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 20, 8, false},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 30, 9, false},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 18, 10, false},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 21, 11, true},
  };
  // A slot whose file cannot be opened is drawn with DejaVu Sans, which the package depends on
  // (fonts-dejavu-core), so that the panel keeps its texts. The stand-in is read from this
  // machine's own font directory, not from below the board root: it is read-only data.
  static const char* const kStandIn = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  static const char* const kStandInBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
  // Files that failed once are not tried again for the next slots: each is reported once.
  std::vector<std::string_view> missing, standInsMissing;
  auto in = [](const std::vector<std::string_view>& list, std::string_view file) {
    return std::find(list.begin(), list.end(), file) != list.end();
  };
  for (const Font& f : kFonts) {
    const char* standIn = f.bold ? kStandInBold : kStandIn;
    if (!in(missing, f.file)) {
      if (TTFLoad(f.file, f.size, f.slot)) continue;
      missing.push_back(f.file);
      LogInfo("Slots of %s drawn with the system's %s", f.file, standIn);
    }
    DrawGuard guard;
    if (in(standInsMissing, standIn)) {
      ReleaseSlot(f.slot);  // empty, as a failed open leaves it
      ClearGlyphCache();
      continue;
    }
    if (!OpenFace(standIn, standIn, f.size, f.slot)) standInsMissing.push_back(standIn);
  }
}

void putString(int fontSlot, int x, int y, const char* text, int r, int g, int b, FrameBuffer* fb) {
  if (text == nullptr || fb == nullptr) return;
  DrawGuard guard;  // the glyph slot is overwritten by every rendered character
  FT_Face f = LoadedFace(fontSlot);
  if (f == nullptr) return;
  const int red = std::clamp(r, 0, 255);
  const int green = std::clamp(g, 0, 255);
  const int blue = std::clamp(b, 0, 255);
  const ColourShares& colour = SharesOf(red, green, blue);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  const int len = static_cast<int>(strlen(text));
  const int64_t memSize = fb->memSize;
  uint8_t* frame = fb->draw;
  FT_Vector pen{static_cast<FT_Pos>(x) * 64, static_cast<FT_Pos>(y) * 64};
  int pos = 0;
  int valid = 0;
  uint32_t codePoint = 0;
  while (utf8_get_next_char(bytes, len, &pos, &valid, &codePoint) == 1) {
    bool fresh = false;
    const CachedGlyph* glyph = GlyphAt(fontSlot, f, codePoint, pen, &fresh);
    if (!glyph->loaded) continue;
    if (glyph->drawable) {
      const int rows = glyph->rows;
      const int pitch = glyph->pitch;
      const uint8_t* buffer = CoverageOf(glyph, fresh, f);
      // The bitmap's bottom row sits on the baseline plus the glyph's descent, rows go upward;
      // its first column sits on the pen.
      const int64_t column0 = pen.x / 64;
      const int64_t bottomRow = (pen.y + glyph->height - glyph->bearingY) / 64;
      const int64_t step = fb->pixelSize;
      for (int i = 0; i < rows; ++i) {
        const uint8_t* coverage = buffer + static_cast<ptrdiff_t>(rows - 1 - i) * pitch;
        const int64_t first = (bottomRow - i) * fb->lineSize + column0 * step;
        const int64_t last = first + (pitch - 1) * step;
        if (first >= 0 && last + 3 < memSize) {
          // The whole row lies inside the frame: no check per pixel.
          BlendRow(frame + first, step, coverage, pitch, colour);
          continue;
        }
        for (int j = 0; j < pitch; ++j) {
          const int64_t offset = first + j * step;
          if (offset < 0 || offset + 3 >= memSize) continue;
          BlendRow(frame + offset, step, coverage + j, 1, colour);
        }
      }
    }
    pen.x += glyph->advanceX;
    pen.y += glyph->advanceY;
  }
}

int getStringSpace(int fontSlot, const char* text) {
  if (text == nullptr) return 0;
  DrawGuard guard;
  FT_Face f = LoadedFace(fontSlot);
  if (f == nullptr) return 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  const int len = static_cast<int>(strlen(text));
  FT_Vector pen{0, 0};
  int pos = 0;
  int valid = 0;
  uint32_t codePoint = 0;
  while (utf8_get_next_char(bytes, len, &pos, &valid, &codePoint) == 1) {
    bool fresh = false;
    const CachedGlyph* glyph = GlyphAt(fontSlot, f, codePoint, pen, &fresh);
    if (!glyph->loaded) continue;
    pen.x += glyph->advanceX;
  }
  return static_cast<int>(pen.x / 64);
}

void SetGlyphCache(bool on) {
  DrawGuard guard;
  g_cacheOn = on;
  ClearGlyphCache();
}

void TTFReleaseAll() {
  DrawGuard guard;
  for (int n = 0; n < kFontSlots; ++n) ReleaseSlot(n);
  ClearGlyphCache();
  if (library != nullptr) FT_Done_Library(library);
  library = nullptr;
  ReleaseFreeBlocks();
}
