// A registry store over a folder tree, standing in for the four registry operations the helper
// library uses. A root key is a folder given by the caller; a key is a folder below it, and a
// key's default string value is the file "\default" in its folder (a key name never holds a
// backslash, so no key can collide with it). Every operation works on one key name at a time:
// "", the key itself; ".", ".." and names holding '/' or '\' are refused, so a name can never
// lead outside the root. Values are written to a temporary file in the same folder and renamed
// into place, so a crash never leaves half a value.
#pragma once

#include <cstdint>

namespace velmora {

struct RegKeyObject;
using RegKey = RegKeyObject*;  // an open key; close every one with RegCloseKey

// Results, with the numbers the Windows registry uses for the same conditions.
constexpr int32_t kRegOk = 0;
constexpr int32_t kRegNotFound = 2;
constexpr int32_t kRegAccessDenied = 5;
constexpr int32_t kRegInvalidHandle = 6;
constexpr int32_t kRegBadName = 161;
constexpr int32_t kRegMoreData = 234;

// Name of the file that holds a key's default value.
inline constexpr const char kRegDefaultValueFile[] = "\\default";

// A root key for the folder at path, created (one level) when it is missing; nullptr when the
// folder cannot be opened.
RegKey OpenRootKey(const char* path);

// Opens the subkey name of parent, creating its folder when missing, into *out. An empty name
// opens parent itself again (a new handle). On failure *out is nullptr; a refused name creates
// nothing.
int32_t RegCreateKey(RegKey parent, const char* name, RegKey* out);

// Reads the default value of the subkey name of key (the key itself for "") into buffer, with
// *size the buffer's capacity in bytes. On return *size holds the bytes stored, NUL included.
// A key without a value reads as the empty string. A value that does not fit is cut, ended with
// a NUL, and reported as kRegMoreData with *size the size needed. The subkey is not created.
// With a null buffer only the needed size is passed back.
int32_t RegQueryValue(RegKey key, const char* name, char* buffer, int32_t* size);

// Sets the default value of the subkey name of key (the key itself for "") to text, creating
// the subkey when it is missing.
int32_t RegSetValue(RegKey key, const char* name, const char* text);

// Releases a handle; null is ignored.
int32_t RegCloseKey(RegKey key);

}  // namespace velmora
