// Resource and control ids of Tanrik's dialogs, strings and icon.
#pragma once

#include "platform/dialogs/dialog_template.h"

constexpr int IDD_ABOUTBOX = 100;
constexpr int IDS_ABOUTBOX = 101;
constexpr int IDD_TANRIK_DIALOG = 102;
constexpr int IDR_MAINFRAME = 128;

constexpr int IDC_TEXT = 1000;
constexpr int IDC_RAND = 1001;
constexpr int IDC_SIMPLE_RHYTHMS = 1002;
constexpr int IDC_RESTS = 1003;
constexpr int IDC_CHANGE_WAVEFORMS = 1004;
constexpr int IDC_SIX_EIGHT = 1005;

// The system menu's About item.
constexpr UINT IDM_ABOUTBOX = 0x0010;

// The dialogs, the strings and the icon, installed by the application object.
extern const ResourceTable g_tanrikResources;
