// The player's window: the text pane, the Play button, the chord buttons and the five trackbars,
// the Play command and the song thread that repeats a song until it is asked to stop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/play_state.h"
#include "platform/dialogs/dialog.h"
#include "platform/dialogs/win_thread.h"

class AudioOpening;

class CVelmoraDlg : public CDialog, public velmora::OutputTextSink {
 public:
  explicit CVelmoraDlg(QWidget* pParent = nullptr);
  ~CVelmoraDlg() override;

  enum { IDD = 102 };

  // The pane's text. Appended to by the song thread (Append) and read, replaced and cleared by
  // the UI thread, always under m_textLock.
  std::string m_strText;
  // The PlayerSettings record: written by the UI thread, read by the engine threads without a lock.
  std::atomic<int32_t>& m_bChords1;
  std::atomic<int32_t>& m_bChords2;
  std::atomic<int32_t>& m_bChords3;
  std::atomic<int32_t>& m_nDelay;
  std::atomic<int32_t>& m_nIntensity;
  std::atomic<int32_t>& m_nStaccato;
  std::atomic<int32_t>& m_nTempo;
  std::atomic<int32_t>& m_nVolume;
  QIcon m_hIcon;

  // Beyond the window's own defaults (UI thread, before the dialog runs).
  std::string m_strStartSong;    // played at once, as a Play command that chose it would
  std::string m_strSongsFolder;  // where the file dialog first opens
  std::string m_strRecordingFile;  // the file a wav: device records into, which no song may be
  size_t m_nTextLimit = 4u << 20;  // past this the oldest passes leave the pane
  // Why the songs play without sound, kept ahead of each song's text (UI thread: the device's
  // opening, then its failure watch).
  std::string m_strSoundNote;
  // How long the device opened by OpenDeviceWhenShown may take to answer (UI thread).
  std::chrono::milliseconds m_soundServerWait;

  // The device (as VelmoraCommandLine::device) is opened once the window shows, and the output
  // thread started when it is open; a song chosen before then waits for it. Until then the Delay
  // holds the default of the usual formats. Without this call the caller opens the device and
  // starts the output thread before the dialog runs. UI thread, before the dialog runs.
  void OpenDeviceWhenShown(const std::string& device);
  // Whether the engine is open, on the device or on none, and whether the device is being opened
  // (UI thread).
  bool DeviceReady() const { return m_bDeviceReady; }
  bool DeviceOpening() const { return m_pAudioOpening != nullptr; }

  void OnPlay();
  void OnChordsChanged();
  void OnSettingReleased(NMHDR* pNotifyStruct, LRESULT* pResult);
  void OnDelayReleased(NMHDR* pNotifyStruct, LRESULT* pResult);
  LRESULT OnRefreshText(WPARAM wParam, LPARAM lParam);
  static UINT SongThread(void* pParam);

  // The song thread's way into the pane (AppendOutputText).
  void Append(std::string_view text) override;
  void PostRefresh() override;

  // A copy of m_strText, taken under its lock (tests, benchmarks).
  std::string TextSnapshot();
  // The session ends from inside the window's loop: the close sequence, as for Esc.
  void OnEndSession(BOOL bEnding) override;

  // Whether a song thread exists (UI thread).
  bool SongThreadRunning() const { return m_pSongThread != nullptr; }

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnClose() override;
  void OnSysCommand(UINT nID, LPARAM lParam) override;

 private:
  void CloseSequence();
  // The pane starts again with lead, then the song's text.
  void PlayFile(const std::string& path, std::string lead = std::string());
  void ExchangePane(CDataExchange* pDX);
  void AppendNote(const std::string& line);
  void StartOpeningDevice();
  // The device answered, or its wait is over: the engine is opened, on no device if need be.
  void OnDeviceOpened();
  // On closing before the device answered.
  void EndDeviceOpening();
  void StartDeviceWatch();
  void PlayWaitingSong();
  void PlayWaitingSongHeld();

  std::mutex m_textLock;
  // Guarded by m_textLock: how much of m_strText the pane shows, and whether the pane must be
  // rewritten whole (m_strText was replaced, cleared or cut at its front).
  size_t m_nShown = 0;
  bool m_bRewritePane = true;
  std::unique_ptr<CWinThread> m_pSongThread;  // UI thread only
  std::string m_strLastFolder;                 // UI thread only
  bool m_bClosing = false;                     // UI thread only
  // The device's opening (UI thread only): what to open, the opening under way, whether the engine
  // is open, and the Delay shown until it is.
  std::string m_strOpenDevice;
  std::unique_ptr<AudioOpening> m_pAudioOpening;
  bool m_bDeviceReady = true;
  int m_nProvisionalSpan = 12;
  int32_t m_nProvisionalDelay = -1;
  std::string m_strWaitingSong;  // chosen before the device was ready (UI thread only)
};

// The one dialog; set by the start-up routine before any worker thread starts.
extern CVelmoraDlg* g_pMainDlg;
// The current song's title line. Written by the UI thread while no song thread runs; read by it.
extern char g_szTitleLine[1024];
