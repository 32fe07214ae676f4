// Tanrik's dialog templates, strings and icon.
#include "resources/tanrik/resource.h"

namespace {

// The icon's text "128" is the value of IDR_MAINFRAME written as a string, so the two must change
// together.
const DialogTemplate kAboutBox{
    IDD_ABOUTBOX,
    "About Tanrik",
    235, 55,
    "MS Sans Serif", 8,
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
    {
        {ControlKind::Icon, IDC_STATIC, "128", 11, 17, 20, 20},
        {ControlKind::Label, IDC_STATIC, "Tanrik Version 1.0", 40, 10, 119, 8},
        {ControlKind::DefPushButton, IDOK, "OK", 178, 7, 50, 14, WS_TABSTOP | WS_GROUP},
    }};

// Rand is the default button, but ES_WANTRETURN lets Enter start a new line while the edit box has
// the focus. The check boxes step down by 17 units from 60 to 111, and the last ends at 129, just
// past the top of the button at 128.
const DialogTemplate kTanrikDialog{
    IDD_TANRIK_DIALOG,
    "Tanrik",
    319, 154,
    "Courier New", 8,
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_EX_APPWINDOW,
    {
        {ControlKind::DefPushButton, IDC_RAND, "Rand", 115, 128, 90, 18, WS_TABSTOP},
        {ControlKind::Edit, IDC_TEXT, nullptr, 7, 7, 305, 47,
         ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_WANTRETURN | WS_BORDER | WS_VSCROLL |
             WS_HSCROLL | WS_TABSTOP},
        {ControlKind::AutoCheck, IDC_SIMPLE_RHYTHMS, "Simple Rhythms", 121, 60, 77, 18, WS_TABSTOP},
        {ControlKind::AutoCheck, IDC_RESTS, "Rests", 121, 77, 77, 18, WS_TABSTOP},
        {ControlKind::AutoCheck, IDC_CHANGE_WAVEFORMS, "Change Waveforms", 121, 94, 77, 18,
         WS_TABSTOP},
        {ControlKind::AutoCheck, IDC_SIX_EIGHT, "Six Eight", 121, 111, 77, 18, WS_TABSTOP},
    }};

const DialogTemplate* const kDialogs[] = {&kTanrikDialog, &kAboutBox};

// The ampersand marks the A as the menu item's access key.
const StringResource kStrings[] = {
    {IDS_ABOUTBOX, "&About Tanrik..."},
};

}  // namespace

// The counts 2 and 1 are written by hand and must follow the lengths of kDialogs and kStrings. The
// extern declaration in the header gives this const object external linkage; without it the name
// would be local to this file.
const ResourceTable g_tanrikResources{
    kDialogs, 2, kStrings, 1, IDR_MAINFRAME, ":/icons/tanrik-%d.png",
};
