#include "script/song_script.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "engine/play_state.h"
#include "engine/sequencer.h"
#include "platform/text_encoding.h"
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

// An assignment after its name: "=" and the value token, or nothing set.
void Assignment(TokenStream& ts, const char* name, double* field, ScriptObserver* observer) {
  if (ts.NextToken() != '=') {
    if (observer) observer->WithoutEquals(name, ts);
    return;
  }
  *field = AssignedValue(ts);
  if (observer) observer->Assigned(name, ts, *field);
}

// Returns true when the statement got as far as playing.
bool PlayStatement(TokenStream& ts, SongEncoding encoding, ScriptObserver* observer) {
  using Part = ScriptObserver::PlayPart;
  if (ts.NextToken() != '(') {
    if (observer) observer->PlayWithout(Part::Paren, ts);
    return false;
  }
  if (ts.NextToken() != TokString) {
    if (observer) observer->PlayWithout(Part::Notes, ts);
    return false;
  }
  if (observer) observer->NoteString(ts);
  std::unique_ptr<char, FreeText> notes(ts.TakeText());
  std::string lyrics;
  bool haveLyrics = false;
  const bool comma = ts.NextToken() == ',';
  if (observer) observer->AfterNoteString(ts);
  if (comma && ts.NextToken() == TokString) {
    lyrics = FormatSongText(ts.text ? ts.text : "", nullptr, observer, encoding);
    haveLyrics = true;
    if (observer) observer->Lyrics(ts);
  } else if (comma && observer) {
    observer->PlayWithout(Part::Lyrics, ts);
  }
  const char* melody = notes ? notes.get() : "";
  const char* syllables = haveLyrics ? lyrics.c_str() : nullptr;
  const size_t length = haveLyrics ? lyrics.size() : 0;
  if (!observer || observer->Play(melody, syllables, length)) PlayNoteString(melody, syllables, length);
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

SongEncoding SongEncodingOf(const char* text) {
  return IsUtf8(text) ? SongEncoding::Utf8 : SongEncoding::Western;
}

std::string FormatSongText(const char* text, int32_t* column, ScriptObserver* observer,
                           SongEncoding encoding) {
  const bool western = encoding == SongEncoding::Western;
  std::string out;
  out.reserve(std::strlen(text) + 8);
  int32_t col = column ? *column : 0;
  const char* p = text;
  while (*p) {
    const char c = *p++;
    if (c == '$') {
      const char* open = p - 1;
      if (*p == '$') {
        ++p;
        while (*p && *p != '$') ++p;
        for (int i = 0; i < 2 && *p == '$'; ++i) ++p;
      } else {
        while (*p && *p != '$') ++p;
        if (*p == '$') ++p;
      }
      if (observer && !*p && p[-1] != '$') observer->Formatted(FormatEvent::HiddenToEnd, open - text);
      continue;
    }
    if (c == '\\') {
      const char e = *p;
      if (!e) {
        if (observer) observer->Formatted(FormatEvent::BackslashAtEnd, p - 1 - text);
        break;
      }
      // An escaped character of several bytes is written whole and, like every escaped
      // character, leaves the column alone.
      char32_t escaped;
      const size_t n = !western && static_cast<unsigned char>(e) >= 0xC2
                           ? Utf8SequenceAt({p, strnlen(p, 4)}, 0, &escaped)
                           : 0;
      if (n) {
        out.append(p, n);
        p += n;
        continue;
      }
      ++p;
      if (e == '0') {
        if (observer) observer->Formatted(FormatEvent::SyllableEnd, p - 2 - text);
        out.push_back('\0');
        col = 0;
      } else if (e == 'n') {
        out.append("\r\n");
        col = 0;
      } else if (static_cast<unsigned char>(e) >= 0x80) {
        AppendUtf8(out, WesternCharacter(static_cast<unsigned char>(e)));
      } else {
        out.push_back(e);
      }
      continue;
    }
    // A character of several bytes (well-formed UTF-8) takes one column, and the wrap never
    // falls inside it: a line broken between its bytes would show two stray characters.
    const size_t at = static_cast<size_t>(p - 1 - text);
    char32_t code;
    const size_t n = !western && static_cast<unsigned char>(c) >= 0xC2
                         ? Utf8SequenceAt({p - 1, strnlen(p - 1, 4)}, 0, &code)
                         : 0;
    // A byte that makes no UTF-8 character (a character cut short where a long string was cut)
    // shows as its Western letter, as in a Western script, so the text stays UTF-8.
    if (!n && static_cast<unsigned char>(c) >= 0x80) {
      AppendUtf8(out, WesternCharacter(static_cast<unsigned char>(c)));
    } else if (n) {
      out.append(p - 1, n);
      p += n - 1;
    } else {
      out.push_back(c);
    }
    if (++col >= kWrapColumn) {
      if (observer) observer->Formatted(FormatEvent::Wrapped, at);
      out.append("\r\n");
      col = 0;
    }
  }
  if (column) *column = col;
  return out;
}

void PlaySongScript(char* text, ScriptObserver* observer) {
  int32_t column = 0;
  NormaliseSongText(text);
  const SongEncoding encoding = SongEncodingOf(text);
  TokenStream ts(text);
  ts.observer = observer;
  ts.NextToken();
  while (ts.kind != TokEnd && !BitTest(&PlayFlags, SongStopRequest)) {
    if (IsIdent(ts, "music_stacatto_factor")) {
      Assignment(ts, "music_stacatto_factor", &g_Music.music_stacatto_factor, observer);
    } else if (IsIdent(ts, "music_tempo")) {
      Assignment(ts, "music_tempo", &g_Music.music_tempo, observer);
    } else if (ts.kind == TokString && ts.text && ts.text[0] != '<') {
      const std::string line = FormatSongText(ts.text, &column, observer, encoding);
      if (observer) observer->TextLine(ts, line);
      AppendOutputText(line.c_str());
    } else if (IsIdent(ts, "Play")) {
      if (PlayStatement(ts, encoding, observer)) column = 0;
    } else if (observer) {
      observer->Ignored(ts);
    }
    ts.NextToken();
  }
}

}  // namespace velmora
