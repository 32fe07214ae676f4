// Dialog templates as C++ tables: a window caption, size and font, and its controls, each placed
// in dialog units. The dialog turns dialog units into pixels with its font's average character
// width / 4 and height / 8, so a layout keeps its proportions whatever the font's size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using UINT = unsigned int;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using INT_PTR = intptr_t;
using BOOL = int;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// Command ids and results.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDC_STATIC = -1;

// Messages the layer routes.
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_USER = 0x0400;

// Notification codes.
constexpr int BN_CLICKED = 0;
constexpr int NM_RELEASEDCAPTURE = -16;

// System commands.
constexpr UINT SC_CLOSE = 0xF060;

// Thread priorities (best effort on this system).
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_HIGHEST = 2;

// Control styles. Only what the templates of the two programs use.
enum ControlStyle : uint32_t {
  WS_TABSTOP = 0x00010000,
  WS_GROUP = 0x00020000,
  WS_VSCROLL = 0x00200000,
  WS_HSCROLL = 0x00100000,
  WS_BORDER = 0x00800000,
  ES_MULTILINE = 0x0004,
  ES_AUTOVSCROLL = 0x0040,
  ES_AUTOHSCROLL = 0x0080,
  ES_READONLY = 0x0800,
  ES_WANTRETURN = 0x1000,
  TBS_NOTICKS = 0x0010,
};

// Window styles of the dialog itself.
enum DialogStyle : uint32_t {
  DS_MODALFRAME = 0x0080,
  WS_SYSMENU = 0x00080000,
  WS_CAPTION = 0x00C00000,
  WS_MINIMIZEBOX = 0x00020000,
  WS_POPUP = 0x80000000,
  WS_EX_APPWINDOW = 0x00040000,  // shows in the task bar
};

enum class ControlKind {
  Edit,           // single-line, or multi-line with ES_MULTILINE
  PushButton,
  DefPushButton,  // the default button: Enter presses it
  GroupBox,
  AutoRadio,      // a new group starts at a radio button with WS_GROUP, or after any non-radio
  AutoCheck,
  Label,
  Trackbar,       // horizontal, range 0..100
  Icon,           // caption: the icon's resource id as decimal text
};

struct DialogControl {
  ControlKind kind;
  int id;               // IDC_STATIC when the program never addresses it
  const char* caption;  // nullptr: none
  int x, y, cx, cy;     // dialog units
  uint32_t style = 0;
};

struct DialogTemplate {
  int id;
  const char* caption;
  int cx, cy;            // client area, dialog units
  const char* fontFace;  // "Courier New" and "MS Sans Serif" are mapped to this system's fonts
  int pointSize;
  uint32_t style;
  std::vector<DialogControl> controls;
};

struct StringResource {
  int id;
  const char* text;
};

// A program's resources: its dialog templates, its strings, and where its icons are found
// (iconPattern holds "%d" for the pixel size, e.g. ":/icons/velmora-%d.png").
struct ResourceTable {
  const DialogTemplate* const* dialogs;
  int dialogCount;
  const StringResource* strings;
  int stringCount;
  int iconId;               // the one icon resource (128)
  const char* iconPattern;  // Qt resource path pattern; missing files give a null icon
};

// Installs the program's resources; called once before any dialog is built.
void AfxSetResources(const ResourceTable* table);
const DialogTemplate* AfxFindDialogTemplate(int id);
// The string's text, or an empty string when it is not there.
std::string AfxLoadString(int id);
