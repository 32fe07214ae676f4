// The player at the system's limit on threads: a song that cannot get its thread is not played,
// the pane says why, and the window goes on as before; the next Play, with a thread to be had,
// plays.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <memory>
#include <optional>
#include <string>

#include "engine/audio_output.h"
#include "engine/offline.h"
#include "engine/play_state.h"
#include "platform/dialogs/file_dialog.h"
#include "resources/velmora/velmora_resources.h"
#include "tests/helpers/thread_limit.h"
#include "tests/dialogs/qt_test_app.h"
#include "velmora/velmora.h"
#include "velmora/velmoradlg.h"

using namespace velmora;

namespace {

const std::string kSongs = std::string(VELMORA_SOURCE_DIR) + "/songs/";

TEST(VelmoraThreadLimit, SongWithoutAThreadIsRefusedAndTheWindowGoesOn) {
  TestApplication();
  InstallVelmoraResources();
  struct Case {
    const char* name;
    const char* playingBefore;  // the song already playing, or null
  } cases[] = {
      {"nothing playing", nullptr},
      {"while a song plays", "Twinkle.CPP"},
  };
  for (const Case& c : cases) {
    ResetEngine();
    OpenPlayerAudio("null");
    auto dlg = std::make_unique<CVelmoraDlg>();
    g_pMainDlg = dlg.get();
    SetOutputTextSink(dlg.get());
    ResetMusicState();
    StartOutputThread();
    dlg->Create();
    auto play = [&](const std::string& path) {
      SetFileDialogHook([path](const CFileDialog&) { return std::optional<std::string>(path); });
      QTest::mouseClick(dlg->GetDlgItem(IDC_PLAY), Qt::LeftButton);
    };
    auto pane = [&] { return dlg->GetDlgItemText(IDC_TEXT); };
    if (c.playingBefore) {
      play(kSongs + c.playingBefore);
      ASSERT_TRUE(QTest::qWaitFor([&] { return pane().find("Twin") != std::string::npos; }, 10000)) << c.name;
    }
    ::test::g_refuseThreads = 1;
    play(kSongs + "OdeToJoy.CPP");
    ::test::g_refuseThreads = 0;
    EXPECT_FALSE(dlg->SongThreadRunning()) << c.name;
    EXPECT_EQ(FlagTest(CommandBusy), 0) << c.name;
    // No song thread is left to answer a stop request: the next Play must not wait for one.
    EXPECT_EQ(FlagTest(SongStarted), 0) << c.name;
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane().find("Cannot play") != std::string::npos; }, 2000))
        << c.name << ": " << pane().substr(0, 200);
    play(kSongs + "FrereJacques.CPP");
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane().find("      << FrereJacques >>") != std::string::npos; }, 10000))
        << c.name;
    EXPECT_TRUE(dlg->SongThreadRunning()) << c.name;
    SetFileDialogHook(nullptr);
    dlg->SendMessage(WM_CLOSE);
    CloseAudio();
    SetOutputTextSink(nullptr);
    g_pMainDlg = nullptr;
    dlg.reset();
    ResetEngine();
  }
}

}  // namespace
