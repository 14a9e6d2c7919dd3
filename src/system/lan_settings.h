// The board's address, netmask, gateway and name server in the network interfaces file: reading, checking and rewriting them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct Works;

constexpr const char* kInterfacesPath = "/opt/set/interfaces";
// The board's wired interface: its IPv4 stanza holds the four values; other stanzas are not ours.
constexpr std::string_view kLanInterface = "eth0";

// SaveLanParam's results besides 0 (saved and in force) and the read-only remount's status.
constexpr int kLanSaveFailed = -1;     // /opt/set not writable, or the file could not be read or written
constexpr int kLanSaveRefused = -2;    // a value is not a usable address for its key: nothing written
constexpr int kLanSaveRolledBack = -3; // the network did not come up with the new values: the old file is back

// Reads the four values of the interfaces file into IP, NetMask, Gateway, DNS and their octets;
// Gateway_none and DNS_none tell which had no value. 0, or -1 when the file cannot be opened.
int ReadLanParam();

// Rewrites the lines of the four keys from the octets (every other line stays byte for byte),
// restarts the network and starts a LAN probe. 0 or the read-only remount's status when the
// new settings are in force; kLanSave... otherwise.
int SaveLanParam(Works* works);

// Dotted text to four octets: the first four parts, each read as a decimal number (leading
// spaces skipped, up to the first non-digit) kept in 8 bits. An empty text leaves the octets as
// they are; fewer parts set only the leading octets.
void SplitAddr(const char* text, uint8_t* octets);

// The reason the last save was refused ("" when it was not), for the panel.
const char* LanRefusalText();

// ---- the file's contents, without the file ----

struct LanTexts {
  char ip[32], netmask[32], gateway[32], dns[32];  // the last value of each key, at most 31 characters
};

// The values of the four keys in the interfaces file's contents, read from the wired
// interface's IPv4 stanza (iface eth0 inet ..., up to the next iface, auto, allow-*, mapping,
// source, source-directory or rename line) alone: other interfaces' stanzas and IPv6 stanzas are
// passed over. A file of options without any stanza line is read whole. A key is the first word
// of a line, after any indentation of spaces or tabs; its value is the rest of the line after
// the spaces or tabs that end the key. onValue (when given) sees every value as it is read.
void ParseLanTexts(const std::string& contents, LanTexts* out,
                   void (*onValue)(const char* key, const char* value) = nullptr);

// What a save writes, and which keys the file has lines for.
struct LanValues {
  uint8_t ip[4], netmask[4], gateway[4], dns[4];
  bool gatewayNone, dnsNone;
};
struct LanKeysPresent {
  bool ip = false, netmask = false, gateway = false, dns = false;
};

// The contents with each key's line in the wired interface's stanza (the lines ParseLanTexts
// reads) given the new address and everything else, the other lines and stanzas, the
// indentation, the separator and what follows the address on its line (a further name server, a
// prefix length), kept byte for byte. "nameserver" is written as
// "dns-nameservers". A key whose value is none keeps its lines, except that a line holding the
// key without a value is left out: ifupdown refuses a whole file for one such line.
std::string RewriteLanContents(const std::string& contents, const LanValues& values, LanKeysPresent* present);

// False, with the reason in reason, when a value the save would write is not a usable address
// for its key: a netmask that is not contiguous or leaves no room for hosts; an address that
// is 0.0.0.0, loopback, multicast or the network or broadcast address of its subnet; a gateway
// outside the subnet or equal to the board's address; an unusable name server.
bool CheckLanValues(const LanValues& values, const LanKeysPresent& present, char* reason, size_t size);
