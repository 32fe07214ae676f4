/*
 * Describes the program's main window, its About box, one menu string and the icon path as
 * constant data, with no behaviour of its own. The templates are gathered by pointer into an
 * array, which a single table joins with the strings and the icon. Callers reach all of it through
 * one function, since everything else is local to this file. The data has static lifetime, so the
 * pointer handed out needs no release.
 */
#include "resources/velmora/velmora_resources.h"

namespace {

constexpr uint32_t kTrackbar = TBS_NOTICKS | WS_TABSTOP;

// WS_GROUP on NoChords starts the radio group, and the three buttons after it carry no such flag,
// so the four exclude one another; keep them adjacent and in this order. The Reverb box spans 120
// to 193 and so encloses Intensity and Delay, while Tempo, at 204, lies below it.
const DialogTemplate kMainDialog{
    IDD_VELMORA_DIALOG, "Velmora", 433, 302, "Courier New", 10,
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_EX_APPWINDOW,
    {
        {ControlKind::Edit, IDC_TEXT, nullptr, 7, 7, 343, 288,
         ES_MULTILINE | WS_BORDER | WS_VSCROLL | WS_HSCROLL | ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_WANTRETURN |
             WS_TABSTOP},
        {ControlKind::PushButton, IDC_PLAY, "Play", 372, 16, 54, 14, WS_TABSTOP},
        {ControlKind::GroupBox, IDC_CHORDS, "Chords", 362, 36, 57, 72, 0},
        {ControlKind::AutoRadio, IDC_NOCHORDS, "NoChords", 365, 45, 42, 10, WS_GROUP},
        {ControlKind::AutoRadio, IDC_CHORDS1, "Chords#1", 365, 60, 42, 10, 0},
        {ControlKind::AutoRadio, IDC_CHORDS2, "Chords#2", 365, 75, 42, 10, 0},
        {ControlKind::AutoRadio, IDC_CHORDS3, "Chords#3", 365, 90, 42, 10, 0},
        {ControlKind::GroupBox, IDC_STATIC, "Reverb", 354, 120, 72, 73, 0},
        {ControlKind::Label, IDC_STATIC, "Intensity", 359, 130, 39, 8, 0},
        {ControlKind::Trackbar, IDC_INTENSITY, nullptr, 355, 141, 65, 12, kTrackbar},
        {ControlKind::Label, IDC_STATIC, "Delay", 359, 164, 39, 8, 0},
        {ControlKind::Trackbar, IDC_DELAY, nullptr, 355, 172, 65, 12, kTrackbar},
        {ControlKind::Label, IDC_STATIC, "Tempo", 359, 204, 39, 8, 0},
        {ControlKind::Trackbar, IDC_TEMPO, nullptr, 355, 214, 65, 12, kTrackbar},
        {ControlKind::Label, IDC_STATIC, "Stacatto", 359, 233, 39, 8, 0},
        {ControlKind::Trackbar, IDC_STACATTO, nullptr, 355, 244, 65, 12, kTrackbar},
        {ControlKind::Label, IDC_STATIC, "Volume", 359, 263, 39, 8, 0},
        {ControlKind::Trackbar, IDC_VOLUME, nullptr, 355, 273, 65, 12, kTrackbar},
    }};

// The icon is named by its number as text, not by a constant. OK ends at 178 + 50 = 228, leaving a
// margin of 7 in the width of 235.
const DialogTemplate kAboutDialog{
    IDD_ABOUTBOX, "About Velmora", 235, 55, "MS Sans Serif", 8,
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
    {
        {ControlKind::Icon, IDC_STATIC, "128", 11, 17, 20, 20, 0},
        {ControlKind::Label, IDC_STATIC, "Velmora Version 1.0", 40, 10, 119, 8, 0},
        {ControlKind::Label, IDC_STATIC, "Copyright (C) 2026", 40, 25, 119, 8, 0},
        {ControlKind::DefPushButton, IDOK, "OK", 178, 7, 50, 14, WS_GROUP | WS_TABSTOP},
    }};

// A template added here is counted only when the 2 in kTable is raised as well.
const DialogTemplate* const kDialogs[] = {&kMainDialog, &kAboutDialog};
const StringResource kStrings[] = {{IDS_ABOUTBOX, "&About Velmora..."}};

// The icons come from the program's Qt resource file when it is built in; otherwise none.
const ResourceTable kTable{kDialogs, 2, kStrings, 1, IDR_MAINFRAME, ":/icons/velmora-%d.png"};

}  // namespace

const ResourceTable* VelmoraResources() { return &kTable; }
