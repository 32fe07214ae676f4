#include "velmora/velmoradlg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDialog>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/audio_output.h"
#include "engine/sequencer.h"
#include "helpers/text_path.h"
#include "platform/dialogs/file_dialog.h"
#include "platform/output_file.h"
#include "platform/timing.h"
#include "resources/velmora/velmora_resources.h"
#include "script/song_file.h"
#include "script/song_script.h"
#include "velmora/velmora.h"

using namespace velmora;

CVelmoraDlg* g_pMainDlg = nullptr;
char g_szTitleLine[1024] = "";

namespace {

const char kSongFilter[] = "CPZ Files (*.CPZ;*.CPP)|*.CPZ;*.CPP|All Files (*.*)|*.*||";

// A pass that played no note waits this long before the next, so that a script without a Play
// statement repeats a few times a second instead of as fast as the processor allows.
constexpr int kIdlePassMs = 500;

// Posted by the opening thread once the device is open, or known not to open.
constexpr UINT WM_DEVICEOPENED = WM_USER + 1;

// How much longer a device still opening at the close is waited for.
constexpr std::chrono::milliseconds kCloseGrace{500};

// Seconds without a block played after which the pane says the device has stopped playing.
constexpr int kStallSeconds = 5;

// The stop handshake: ask the song thread to stop and wait, sleeping briefly, for its answer.
void StopSong() {
  FlagSet(SongStopRequest);
  while (FlagTest(SongStopRequest)) PollPause();
}

// Where the bytes of text can be shown up to: a trailing CR waits for what follows it, since CR LF
// and CR CR LF are each one line break.
size_t ShowableEnd(const std::string& text, size_t from) {
  size_t end = text.size();
  while (end > from && text.size() - end < 2 && text[end - 1] == '\r') --end;
  return end;
}

}  // namespace

CVelmoraDlg::CVelmoraDlg(QWidget* pParent)
    : CDialog(IDD, pParent),
      m_bChords1(g_Settings.m_bChords1),
      m_bChords2(g_Settings.m_bChords2),
      m_bChords3(g_Settings.m_bChords3),
      m_nDelay(g_Settings.m_nDelay),
      m_nIntensity(g_Settings.m_nIntensity),
      m_nStaccato(g_Settings.m_nStaccato),
      m_nTempo(g_Settings.m_nTempo),
      m_nVolume(g_Settings.m_nVolume),
      m_soundServerWait(kSoundServerWait) {
  // The Delay default is 30 snapped to the echo span of the format OpenAudio chose (when the
  // device is opened later, OpenDeviceWhenShown sets it again).
  ResetPlayerSettings(g_Audio.EchoSpan);
  m_hIcon = AfxLoadIcon(IDR_MAINFRAME);

  MapCommand(BN_CLICKED, IDC_PLAY, [this] { OnPlay(); });
  for (int id : {IDC_NOCHORDS, IDC_CHORDS1, IDC_CHORDS2, IDC_CHORDS3})
    MapCommand(BN_CLICKED, id, [this] { OnChordsChanged(); });
  MapNotify(NM_RELEASEDCAPTURE, IDC_DELAY, [this](NMHDR* n, LRESULT* r) { OnDelayReleased(n, r); });
  for (int id : {IDC_INTENSITY, IDC_STACATTO, IDC_TEMPO, IDC_VOLUME})
    MapNotify(NM_RELEASEDCAPTURE, id, [this](NMHDR* n, LRESULT* r) { OnSettingReleased(n, r); });
  MapMessage(WM_USER, [this](WPARAM w, LPARAM l) { return OnRefreshText(w, l); });
  MapMessage(WM_DEVICEOPENED, [this](WPARAM, LPARAM) {
    OnDeviceOpened();
    return LRESULT{0};
  });
}

CVelmoraDlg::~CVelmoraDlg() {
  // However the dialog went, no song thread may outlive it, nor an opening that would post to it.
  if (m_pSongThread && !m_bClosing) CloseSequence();
  m_pSongThread.reset();
  EndDeviceOpening();
}

void CVelmoraDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  ExchangePane(pDX);
  DDX_Check(pDX, IDC_CHORDS1, m_bChords1);
  DDX_Check(pDX, IDC_CHORDS2, m_bChords2);
  DDX_Check(pDX, IDC_CHORDS3, m_bChords3);
  DDX_Slider(pDX, IDC_DELAY, m_nDelay);
  DDX_Slider(pDX, IDC_INTENSITY, m_nIntensity);
  DDX_Slider(pDX, IDC_TEMPO, m_nTempo);
  DDX_Slider(pDX, IDC_VOLUME, m_nVolume);
  DDX_Slider(pDX, IDC_STACATTO, m_nStaccato);
}

// The pane's binding. A read-back takes the pane's text and keeps what the song thread appended
// after the last refresh; a refresh adds only what is new, and rewrites the pane only when
// m_strText was replaced. The widget is touched outside the lock, so the song thread never waits
// for it.
void CVelmoraDlg::ExchangePane(CDataExchange* pDX) {
  if (pDX->m_bSaveAndValidate) {
    std::string pane = GetDlgItemText(IDC_TEXT);
    std::lock_guard<std::mutex> lock(m_textLock);
    if (m_bRewritePane) return;  // the pane is stale; its next refresh replaces it whole
    const std::string tail = m_strText.substr(std::min(m_nShown, m_strText.size()));
    m_nShown = pane.size();
    m_strText = std::move(pane);
    m_strText += tail;
    return;
  }
  std::string add;
  bool rewrite;
  {
    std::lock_guard<std::mutex> lock(m_textLock);
    rewrite = m_bRewritePane;
    const size_t from = rewrite ? 0 : m_nShown;
    const size_t end = ShowableEnd(m_strText, from);
    add.assign(m_strText, from, end - from);
    m_nShown = end;
    m_bRewritePane = false;
  }
  if (rewrite) ReplaceDlgItemText(IDC_TEXT, add);
  else AppendDlgItemText(IDC_TEXT, add);
}

void CVelmoraDlg::Append(std::string_view text) {
  std::lock_guard<std::mutex> lock(m_textLock);
  m_strText.append(text);
  if (m_strText.size() <= m_nTextLimit) return;
  // Drop the oldest passes: keep about half the limit, from the start of a pass (its title line)
  // or failing that of a line.
  size_t cut = m_strText.size() - m_nTextLimit / 2;
  size_t at = m_strText.find("      << ", cut);
  if (at == std::string::npos) at = m_strText.find('\n', cut);
  at = at == std::string::npos ? cut : (m_strText[at] == '\n' ? at + 1 : at);
  m_strText.erase(0, at);
  m_bRewritePane = true;
  m_nShown = 0;
}

void CVelmoraDlg::PostRefresh() { PostMessage(WM_USER, 0, 0); }

std::string CVelmoraDlg::TextSnapshot() {
  std::lock_guard<std::mutex> lock(m_textLock);
  return m_strText;
}

BOOL CVelmoraDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  // This system has no title-bar menu; the layer shows the items in the window's context menu.
  const std::string strAboutMenu = AfxLoadString(IDS_ABOUTBOX);
  if (CMenu* pSysMenu = GetSystemMenu(FALSE); pSysMenu && !strAboutMenu.empty()) {
    pSysMenu->AppendMenu(MF_SEPARATOR);
    pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu.c_str());
  }
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  // The pane has no label of its own to name it to a screen reader.
  if (QWidget* pane = GetDlgItem(IDC_TEXT)) pane->setAccessibleName(QStringLiteral("Song text"));

  m_strWaitingSong = m_strStartSong;
  if (m_bDeviceReady) {
    StartDeviceWatch();
    // A song given at start plays as soon as the window runs, as a Play command that chose it.
    QMetaObject::invokeMethod(GetSafeHwnd(), [this] { PlayWaitingSong(); }, Qt::QueuedConnection);
  } else {
    // Queued: the opening starts once the window is shown.
    QMetaObject::invokeMethod(GetSafeHwnd(), [this] { StartOpeningDevice(); }, Qt::QueuedConnection);
  }
  return TRUE;
}

void CVelmoraDlg::OpenDeviceWhenShown(const std::string& device) {
  m_strOpenDevice = device;
  m_bDeviceReady = false;
  // Shown until the device answers: the default in the format of a device that takes them all.
  int rateIndex = 0, sampleType = 0;
  ChooseFormat(~0u, &rateIndex, &sampleType);
  m_nProvisionalSpan = EchoSpanFor(rateIndex);
  m_nProvisionalDelay = DefaultDelay(m_nProvisionalSpan);
  m_nDelay.store(m_nProvisionalDelay, std::memory_order_relaxed);
}

void CVelmoraDlg::StartOpeningDevice() {
  if (m_bClosing) return;
  m_pAudioOpening = std::make_unique<AudioOpening>(m_strOpenDevice, [this] { PostMessage(WM_DEVICEOPENED, 0, 0); });
  // Precise: a coarse timer may fire early, and Finish would then wait out the rest on this thread.
  QTimer::singleShot(m_soundServerWait, Qt::PreciseTimer, GetSafeHwnd(), [this] { OnDeviceOpened(); });
}

void CVelmoraDlg::OnDeviceOpened() {
  if (!m_pAudioOpening || m_bClosing) return;
  const std::string note = m_pAudioOpening->Finish(m_soundServerWait);
  m_pAudioOpening.reset();
  // The format chosen fixes the echo span: the default becomes that span's, and a Delay the user
  // set on the other span's positions snaps to this one's (snapping a position again could lower
  // it, so one already on them stays).
  const int32_t delay = m_nDelay.load(std::memory_order_relaxed);
  if (delay == m_nProvisionalDelay)
    m_nDelay.store(DefaultDelay(g_Audio.EchoSpan), std::memory_order_relaxed);
  else if (g_Audio.EchoSpan != m_nProvisionalSpan)
    m_nDelay.store(SnapDelay(delay, g_Audio.EchoSpan), std::memory_order_relaxed);
  m_strSoundNote = note;
  if (!note.empty()) AppendNote(note);
  else UpdateData(FALSE);
  StartOutputThread();  // highest priority the system grants; CloseAudio joins it
  // The output thread first fills the device's queue in one go, moving the song clock on by a
  // block each time: a song started meanwhile would lose what of its first note those blocks had
  // passed. A device that takes no block is not waited for long.
  const double filled = g_Audio.QueueDepth * g_Audio.BlockDuration;
  for (int waited = 0; waited < 200 && g_Audio.SongClock.load(std::memory_order_acquire) < filled; ++waited)
    SleepMs(1);
  m_bDeviceReady = true;
  StartDeviceWatch();
  PlayWaitingSong();
}

void CVelmoraDlg::EndDeviceOpening() {
  if (!m_pAudioOpening) return;
  // A device still opening is given a moment more, so that a recording asked for is made and
  // closed whole; a sound server that does not answer is given up after it.
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                           m_pAudioOpening->Started());
  m_pAudioOpening->Finish(std::min(m_soundServerWait, since + kCloseGrace));
  m_pAudioOpening.reset();
}

// A device that fails while songs play (a sound server gone) is told once in the pane; the engine
// goes on at the real-time pace, so the song keeps its text and timing. A device found again (the
// server back) is told too, and its songs sound again.
void CVelmoraDlg::StartDeviceWatch() {
  auto* failureWatch = new QTimer(GetSafeHwnd());
  QObject::connect(failureWatch, &QTimer::timeout, GetSafeHwnd(), [this, clock = -1.0, still = 0,
                                                                    failed = false]() mutable {
    const std::string why = velmora::OutputDeviceFailure();
    if (failed && why.empty() && !m_bClosing) {
      failed = false;
      m_strSoundNote.clear();
      AppendNote("The sound device is back; the songs play with sound again.\r\n");
    }
    // A device that stops playing (a sound server stopped or stuck) holds the song clock still
    // and fails nothing: told once it has played no block for kStallSeconds.
    const double now = g_Audio.SongClock.load(std::memory_order_acquire);
    still = now == clock ? still + 1 : 0;
    clock = now;
    if (why.empty() && still == kStallSeconds && !m_bClosing)
      AppendNote("The sound device has played nothing for " + std::to_string(kStallSeconds) +
                 " s (is the sound server stuck?); the songs wait for it.\r\n");
    if (why.empty() || failed) return;
    failed = true;
    // A recording that failed (a full disk) keeps what it holds up to there.
    if (!m_strRecordingFile.empty())
      m_strSoundNote = "The recording into " + m_strRecordingFile + " stopped (" + why +
                       "); what it holds up to here is kept, and the songs play on.\r\n";
    else
      m_strSoundNote = "The sound device failed (" + why + "); the songs play on without sound until it is back.\r\n";
    AppendNote(m_strSoundNote);
  });
  failureWatch->start(1000);
}

// The song given at start, or one chosen before the device was ready. A Play command that holds
// the player plays it when its file dialog returns.
void CVelmoraDlg::PlayWaitingSong() {
  if (m_strWaitingSong.empty() || !m_bDeviceReady || FlagSet(CommandBusy)) return;
  PlayWaitingSongHeld();
  if (!m_bClosing) FlagReset(CommandBusy);
}

// The same for a caller that holds CommandBusy. What the pane says so far (why there is no sound)
// stays ahead of the song.
void CVelmoraDlg::PlayWaitingSongHeld() {
  if (m_bDeviceReady && !m_strWaitingSong.empty()) PlayFile(std::exchange(m_strWaitingSong, std::string()), m_strSoundNote);
}

void CVelmoraDlg::OnSysCommand(UINT nID, LPARAM lParam) {
  if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg dlgAbout;
    dlgAbout.DoModal();
  } else {
    CDialog::OnSysCommand(nID, lParam);
  }
}

void CVelmoraDlg::OnChordsChanged() { UpdateData(TRUE); }

void CVelmoraDlg::OnSettingReleased(NMHDR*, LRESULT* pResult) {
  UpdateData(TRUE);
  *pResult = 0;
}

void CVelmoraDlg::OnDelayReleased(NMHDR*, LRESULT* pResult) {
  const int32_t before = m_nDelay.load(std::memory_order_relaxed);
  UpdateData(TRUE);
  const int32_t released = m_nDelay.load(std::memory_order_relaxed);
  // Until the device answers, the positions are those of the Delay shown meanwhile.
  const int span = m_bDeviceReady ? g_Audio.EchoSpan : m_nProvisionalSpan;
  int32_t snapped = SnapDelay(released, span);
  // Snapping truncates, so one step up of an arrow key or the wheel would land back where it
  // started and the Delay could never be raised a step at a time: such a step goes on to the next
  // position. A drag or a click is released where the user let go, and snaps as it is.
  const bool lineStep = TrackbarLineStep() && released > before;
  for (int32_t p = released; lineStep && snapped <= before && p <= 100; ++p)
    snapped = SnapDelay(p, span);
  m_nDelay.store(snapped, std::memory_order_relaxed);
  UpdateData(FALSE);
  *pResult = 0;
}

LRESULT CVelmoraDlg::OnRefreshText(WPARAM, LPARAM) {
  UpdateData(FALSE);
  return 0;
}

void CVelmoraDlg::OnPlay() {
  if (FlagSet(CommandBusy)) return;

  CFileDialog dlg(TRUE, "CPZ", nullptr, OFN_FILEMUSTEXIST | OFN_HIDEREADONLY, kSongFilter, this);
  dlg.m_initialDir = m_strLastFolder.empty() ? m_strSongsFolder : m_strLastFolder;
  const INT_PTR result = dlg.DoModal();
  // A close that came during the file dialog has stopped the song and holds CommandBusy for good.
  if (m_bClosing) return;
  // A song chosen before the device is ready waits for it; the choice replaces one that waits.
  if (result == IDOK) m_strWaitingSong = dlg.GetPathName();
  PlayWaitingSongHeld();
  FlagReset(CommandBusy);
}

// Steps of the Play command once a file is chosen; CommandBusy is held by the caller.
void CVelmoraDlg::PlayFile(const std::string& path, std::string lead) {
  if (path.empty()) return;
  std::string name = path;
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) {
    m_strLastFolder = name.substr(0, slash == 0 ? 1 : slash);
  } else {
    // A bare name (velmora song.CPZ in a terminal) is in the current folder.
    char here[PATH_MAX];
    if (getcwd(here, sizeof here)) m_strLastFolder = here;
  }

  // A pipe or a device would be read on this thread for as long as it gives bytes or waits for a
  // writer, and the window would stop answering meanwhile: songs are files.
  struct stat st;
  if (stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    AppendNote("Cannot read " + path + ": not a regular file (a pipe or a device)\r\n");
    return;
  }
  // The recording replaces that file at the close: the song would be lost with nothing to say so.
  if (!m_strRecordingFile.empty() && SameFile(IdentifyFile(m_strRecordingFile), IdentifyFile(name))) {
    AppendNote("Cannot play " + path + ": the recording (--device wav:" + m_strRecordingFile +
               ") goes into this file and replaces it when the player closes\r\n");
    return;
  }
  SongFileResult song = LoadSongFile(name.c_str());
  if (!song.text) {
    // The song that plays goes on; the pane says why nothing new started.
    AppendNote("Cannot read " + path + ": " + DescribeSongFileError(song) + "\r\n");
    return;
  }
  // A damaged CPZ file plays as far as it could be expanded, and the pane says so.
  if (song.error != SongFileError::None)
    lead += "The song file " + path + " is damaged (" + DescribeSongFileError(song) +
            "); what could be read of it plays.\r\n";
  char* text = song.text.release();  // owned by the song thread from here

  if (FlagSet(SongStarted)) StopSong();
  m_pSongThread.reset();  // it has acknowledged; this only collects it

  {
    std::lock_guard<std::mutex> lock(m_textLock);
    m_strText = std::move(lead);
    m_nShown = 0;
    m_bRewritePane = true;
  }
  UpdateData(FALSE);

  // The title: the file name without its folder and extension. The extension is cut first, at
  // the last dot of the whole path, as the helpers define it.
  std::vector<char> name2(name.size() + 1, '\0');
  helpers::split_extension(name.data(), nullptr);
  helpers::split_at_last_of(name.data(), "/", name2.data());
  std::snprintf(g_szTitleLine, sizeof g_szTitleLine, "      << %s >>\r\n", name2.data());

  m_pSongThread = AfxBeginThread(SongThread, text, THREAD_PRIORITY_NORMAL);
  if (!m_pSongThread) {
    // No song thread is left to answer the next Play's stop request.
    std::free(text);
    FlagReset(SongStarted);
    AppendNote("Cannot play " + path + ": the system gave no thread to play it on (its limit on threads reached)\r\n");
  }
}

// A line of the player's own in the pane, through the same path as the song's text.
void CVelmoraDlg::AppendNote(const std::string& line) {
  bool midLine;
  {
    std::lock_guard<std::mutex> lock(m_textLock);
    midLine = !m_strText.empty() && m_strText.back() != '\n';
  }
  // A note comes while a song's line is half shown: it starts a line of its own.
  Append(midLine ? "\r\n" + line : line);
  UpdateData(FALSE);
}

UINT CVelmoraDlg::SongThread(void* pParam) {
  char* text = static_cast<char*>(pParam);
  ResetMusicState();
  while (!FlagReset(SongStopRequest)) {
    const double before = SongPosition;
    AppendOutputText(g_szTitleLine);
    PlaySongScript(text);
    AppendOutputText("\r\n\r\n");
    if (SongPosition == before) {
      // Nothing played: wait before the next pass, answering a stop request at once.
      for (int waited = 0; waited < kIdlePassMs && !FlagTest(SongStopRequest); waited += 10) SleepMs(10);
    }
  }
  std::free(text);
  return 0;
}

void CVelmoraDlg::CloseSequence() {
  if (m_bClosing) return;
  m_bClosing = true;
  FlagSet(OutputQuit);
  FlagSet(CommandBusy);
  if (FlagSet(SongStarted)) StopSong();
  m_pSongThread.reset();
  EndDeviceOpening();
}

void CVelmoraDlg::OnEndSession(BOOL bEnding) {
  if (bEnding) CloseSequence();
}

void CVelmoraDlg::OnClose() {
  CloseSequence();
  CDialog::OnClose();
}

void CVelmoraDlg::OnCancel() {
  CloseSequence();
  CDialog::OnCancel();
}

void CVelmoraDlg::OnOK() {
  CloseSequence();
  CDialog::OnOK();
}
