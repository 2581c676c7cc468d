// pelkoconv's words in its user's language. The sources hold them in
// English; the catalogue of each other language (po/<language>.po, built
// into share/locale/<language>/LC_MESSAGES/pelkoconv.mo) translates them, and
// the locale settings choose the language of a run (LC_ALL, LC_MESSAGES,
// LANG, and GNU's LANGUAGE list), as for other command-line tools.
//
// The libraries' failures are worded here from what they report (their
// reason, class and subject), not from their messages, which are the
// window's Japanese texts.
#pragma once

#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Takes the language from the environment and finds the catalogues from the
// program's own folder, as installed or in the build tree. Call at start,
// before other threads run; without it every text stays English.
void ChooseMessageLanguage();

// The text in the run's language: its translation, or itself when there is
// none.
const char* Translate(const char* english);
// The same, with each "%s" or "%d" replaced by the next argument.
std::string Translate(const char* english, std::initializer_list<std::string_view> args);
// Marks a text for the catalogue; xgettext finds it by this name.
#define _(english) Translate(english)

// Names of alternatives in the run's language: "BMP, JPEG or PNG".
std::string Alternatives(const std::vector<std::string>& names);

// A failure as the user reads it.
std::string FailureText(const std::exception& error);
// What the system's error number code says.
std::string SystemErrorText(int code);
