#include "script/song_script.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/play_state.h"
#include "engine/sequencer.h"
#include "script/token_stream.h"

namespace velmora {

namespace {

constexpr int32_t kWrapColumn = 80;

struct FreeText {
  void operator()(char* p) const { std::free(p); }
};

bool IsIdent(const TokenStream& ts, const char* name) {
  return ts.kind == TokIdent && ts.text && std::strcmp(ts.text, name) == 0;
}

// The value token after "=": a float gives itself; anything else gives the stream's latest
// integer read as signed 32-bit (0 when the pass has seen none).
double AssignedValue(TokenStream& ts) {
  ts.NextToken();
  if (ts.kind == TokDouble) return ts.floatingValue;
  return static_cast<double>(static_cast<int32_t>(ts.integerValue));
}

// Returns true when the statement got as far as playing.
bool PlayStatement(TokenStream& ts) {
  if (ts.NextToken() != '(') return false;
  if (ts.NextToken() != TokString) return false;
  std::unique_ptr<char, FreeText> notes(ts.TakeText());
  std::string lyrics;
  bool haveLyrics = false;
  if (ts.NextToken() == ',' && ts.NextToken() == TokString) {
    lyrics = FormatSongText(ts.text ? ts.text : "");
    haveLyrics = true;
  }
  PlayNoteString(notes ? notes.get() : "", haveLyrics ? lyrics.c_str() : nullptr,
                 haveLyrics ? lyrics.size() : 0);
  return true;
}

}  // namespace

void NormaliseSongText(char* text) {
  char* out = text;
  for (const char* in = text; *in; ++in) {
    const char c = *in;
    if (c == 5) continue;
    *out++ = c == 10 ? 13 : c == 31 ? 32 : c;
  }
  *out = '\0';
}

std::string FormatSongText(const char* text, int32_t* column) {
  std::string out;
  out.reserve(std::strlen(text) + 8);
  int32_t col = column ? *column : 0;
  const char* p = text;
  while (*p) {
    const char c = *p++;
    if (c == '$') {
      if (*p == '$') {
        ++p;
        while (*p && *p != '$') ++p;
        for (int i = 0; i < 2 && *p == '$'; ++i) ++p;
      } else {
        while (*p && *p != '$') ++p;
        if (*p == '$') ++p;
      }
      continue;
    }
    if (c == '\\') {
      const char e = *p;
      if (!e) break;
      ++p;
      if (e == '0') {
        out.push_back('\0');
        col = 0;
      } else if (e == 'n') {
        out.append("\r\n");
        col = 0;
      } else {
        out.push_back(e);
      }
      continue;
    }
    out.push_back(c);
    if (++col >= kWrapColumn) {
      out.append("\r\n");
      col = 0;
    }
  }
  if (column) *column = col;
  return out;
}

void PlaySongScript(char* text) {
  int32_t column = 0;
  NormaliseSongText(text);
  TokenStream ts(text);
  ts.NextToken();
  while (ts.kind != TokEnd && !BitTest(&PlayFlags, SongStopRequest)) {
    if (IsIdent(ts, "music_stacatto_factor")) {
      if (ts.NextToken() == '=') g_Music.music_stacatto_factor = AssignedValue(ts);
    } else if (IsIdent(ts, "music_tempo")) {
      if (ts.NextToken() == '=') g_Music.music_tempo = AssignedValue(ts);
    } else if (ts.kind == TokString && ts.text && ts.text[0] != '<') {
      const std::string line = FormatSongText(ts.text, &column);
      AppendOutputText(line.c_str());
    } else if (IsIdent(ts, "Play")) {
      if (PlayStatement(ts)) column = 0;
    }
    ts.NextToken();
  }
}

}  // namespace velmora
