/*
 * Keeps a tree of string values as folders: a key is an open directory descriptor, a subkey is a
 * folder inside it, and a key's value is the text of one file there. Setting and querying act on
 * the key itself when the name is empty, otherwise on a direct subkey opened just for that call.
 * Handles from OpenRootKey and RegCreateKey hold their descriptor until RegCloseKey. A value is
 * replaced by renaming a finished temporary file over it, so a reader opening it gets the old text
 * or the new.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace velmora {

struct RegKeyObject {
  int fd;  // the key's folder, opened O_DIRECTORY
};

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Lets through a single path component only, so deeper keys are reached one level at a time. The
// empty name passes too, and callers take it as the key itself.
bool valid_name(const char* name) {
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  return std::strpbrk(name, "/\\") == nullptr;
}

RegKey wrap(int fd) {
  if (fd < 0) return nullptr;
  RegKey key = new RegKeyObject{fd};
  return key;
}

// Opens the subkey's folder below parent_fd, creating it first when asked. O_NOFOLLOW keeps a
// symbolic link planted in the tree from leading elsewhere.
int open_subkey(int parent_fd, const char* name, bool create) {
  // An entry that already exists is no error here; openat then fails if it is not a folder.
  if (create && mkdirat(parent_fd, name, 0777) != 0 && errno != EEXIST) return -1;
  return openat(parent_fd, name, kDirFlags);
}

bool write_all(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

int32_t store_value(int dir_fd, const char* text) {
  static std::atomic<unsigned> counter{0};
  char temp[64];
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    std::snprintf(temp, sizeof temp, "%s.tmp.%ld.%u", kRegDefaultValueFile,
                  static_cast<long>(getpid()), counter.fetch_add(1));
    // O_EXCL refuses a name already present, such as a leftover from an earlier process with the
    // same pid, and the next counter value is tried.
    fd = openat(dir_fd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return kRegAccessDenied;
  }
  if (fd < 0) return kRegAccessDenied;
  // The bytes reach the disk before the rename makes them the value.
  const bool written = write_all(fd, text, std::strlen(text)) && fsync(fd) == 0;
  // Closed on its own line so that the descriptor is released even when writing failed.
  const bool closed = close(fd) == 0;
  if (!written || !closed || renameat(dir_fd, temp, dir_fd, kRegDefaultValueFile) != 0) {
    unlinkat(dir_fd, temp, 0);
    return kRegAccessDenied;
  }
  return kRegOk;
}

int32_t load_value(int dir_fd, std::string& value) {
  value.clear();
  const int fd = openat(dir_fd, kRegDefaultValueFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // A key with no value file reads as an empty string, with success.
  if (fd < 0) return errno == ENOENT ? kRegOk : kRegAccessDenied;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    value.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  // A value is a string: it ends at its first NUL.
  value.resize(std::strlen(value.c_str()));
  return kRegOk;
}

}  // namespace

RegKey OpenRootKey(const char* path) {
  if (!path || !*path) return nullptr;
  // The result is ignored because the open below decides: an existing folder is fine, and a
  // missing parent makes the open fail.
  mkdir(path, 0777);
  return wrap(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

int32_t RegCreateKey(RegKey parent, const char* name, RegKey* out) {
  if (!out) return kRegInvalidHandle;
  *out = nullptr;
  if (!parent || !name) return kRegInvalidHandle;
  if (!valid_name(name)) return kRegBadName;
  // An empty name reopens the parent's own folder, giving a second handle that needs its own
  // RegCloseKey.
  const int fd = *name ? open_subkey(parent->fd, name, true) : openat(parent->fd, ".", kDirFlags);
  if (fd < 0) return errno == EACCES ? kRegAccessDenied : kRegNotFound;
  *out = wrap(fd);
  return kRegOk;
}

int32_t RegQueryValue(RegKey key, const char* name, char* buffer, int32_t* size) {
  if (!key || !name || !size) return kRegInvalidHandle;
  if (!valid_name(name)) return kRegBadName;
  std::string value;
  int32_t result;
  if (*name) {
    // Querying does not create a missing subkey, while setting does.
    const int fd = open_subkey(key->fd, name, false);
    if (fd < 0) return kRegNotFound;
    result = load_value(fd, value);
    close(fd);
  } else {
    result = load_value(key->fd, value);
  }
  if (result != kRegOk) return result;
  // Keeps the size with its NUL within int32_t.
  if (value.size() >= static_cast<size_t>(INT32_MAX)) return kRegAccessDenied;
  const int32_t needed = static_cast<int32_t>(value.size()) + 1;
  if (!buffer) {
    *size = needed;
    return kRegOk;
  }
  if (*size <= 0) {
    *size = needed;
    return kRegMoreData;
  }
  // For "hello" needed is 6: a size of 4 keeps 3 characters, stores "hel" and its NUL, sets the
  // size to 6 and returns kRegMoreData.
  const int32_t kept = needed <= *size ? needed - 1 : *size - 1;
  std::memcpy(buffer, value.data(), static_cast<size_t>(kept));
  buffer[kept] = '\0';
  const bool cut = needed > *size;
  *size = needed;
  return cut ? kRegMoreData : kRegOk;
}

int32_t RegSetValue(RegKey key, const char* name, const char* text) {
  if (!key || !name || !text) return kRegInvalidHandle;
  if (!valid_name(name)) return kRegBadName;
  if (!*name) return store_value(key->fd, text);
  const int fd = open_subkey(key->fd, name, true);
  if (fd < 0) return kRegAccessDenied;
  const int32_t result = store_value(fd, text);
  close(fd);
  return result;
}

int32_t RegCloseKey(RegKey key) {
  if (!key) return kRegInvalidHandle;
  close(key->fd);
  delete key;
  return kRegOk;
}

}  // namespace velmora
