// The player's resources: dialog 102 (main window), dialog 100 (about box), string 101, icon 128.
#pragma once

#include "platform/dialogs/dialog_template.h"

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_VELMORA_DIALOG 102
#define IDR_MAINFRAME 128
#define IDC_TEXT 1000
#define IDC_PLAY 1001
#define IDC_CHORDS 1002
#define IDC_NOCHORDS 1003
#define IDC_CHORDS1 1004
#define IDC_CHORDS2 1005
#define IDC_CHORDS3 1006
#define IDC_INTENSITY 1007
#define IDC_DELAY 1008
#define IDC_VOLUME 1009
#define IDC_TEMPO 1010
#define IDC_STACATTO 1011
#define IDM_ABOUTBOX 0x0010

// The table AfxSetResources takes.
const ResourceTable* VelmoraResources();
