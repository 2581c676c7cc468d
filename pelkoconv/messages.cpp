/*
 * Sets the message language and turns error codes and exceptions into translated report text.
 * Catalogues are bound relative to the running program's folder, and strings are looked up in the
 * pelkoconv text domain through gettext. FailureText picks the wording by the exception's type,
 * then by its reason or failure kind, falling back to the exception's own words.
 */
#include "messages.h"

#include <libintl.h>

#include <cerrno>
#include <clocale>
#include <filesystem>
#include <new>
#include <system_error>

#include "edit_operations.h"
#include "exceptions.h"
#include "jpeg_image.h"
#include "png_image.h"
#include "webp_image.h"

namespace {

constexpr const char* kTextDomain = "pelkoconv";
// The catalogues' folder as seen from the program's folder ("../share/locale").
constexpr const char* kLocaleDirFromProgram = PELKO_LOCALE_DIR_FROM_PROGRAM;

// Reads the /proc/self/exe link to find the running program; if that fails, the catalogues are
// looked for relative to the current folder instead.
std::filesystem::path ProgramFolder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path(".") : program.parent_path();
}

}  // namespace

void ChooseMessageLanguage() {
    // Only the language and the character set: numbers are read and written
    // the same way in every locale.
    std::setlocale(LC_MESSAGES, "");
    std::setlocale(LC_CTYPE, "");
    // lexically_normal folds the ".." step, so with "../share/locale" a program in /usr/bin gives
    // /usr/share/locale.
    const std::filesystem::path catalogues = (ProgramFolder() / kLocaleDirFromProgram).lexically_normal();
    bindtextdomain(kTextDomain, catalogues.c_str());
    // Reports are written, and control characters in them escaped, as UTF-8.
    bind_textdomain_codeset(kTextDomain, "UTF-8");
}

// dgettext returns the English text itself when the catalogue has no entry for it.
const char* Translate(const char* english) { return dgettext(kTextDomain, english); }

// The pattern with its %s markers is looked up first and the arguments filled in after, so the
// catalogue holds one entry per pattern, not per value.
std::string Translate(const char* english, std::initializer_list<std::string_view> args) {
    return FormatMessage(Translate(english), args);
}

// Example: BMP, JPEG, PNG gives "BMP, JPEG" and then "BMP, JPEG or PNG"; a single name stays as it
// is, and no names give an empty string.
std::string Alternatives(const std::vector<std::string>& names) {
    std::string text = names.empty() ? "" : names.front();
    for (size_t i = 1; i < names.size(); ++i)
        text = i + 1 == names.size() ? Translate("%s or %s", {text, names[i]}) : Translate("%s, %s", {text, names[i]});
    return text;
}

std::string SystemErrorText(int code) {
    // The failures of saving that the window names too; any other in the
    // system's own words.
    switch (code) {
        case ENOSPC:
            return _("No space left on device");
        case EFBIG:
            return _("File too large");
        case EACCES:
            return _("Permission denied");
        case EPERM:
            return _("Operation not permitted");
        case EROFS:
            return _("Read-only file system");
        case ENOENT:
            return _("No such file or directory");
        case ENOTDIR:
            return _("Not a directory");
        default:
            return std::generic_category().message(code);
    }
}

namespace {

// Unnamed failures, and an ImageTooLarge not carried by an EImageTooLarge, fall through to the
// message the exception was raised with.
std::string ReasonText(const Exception& error) {
    switch (error.Reason()) {
        case TFailure::Unnamed:
            break;
        case TFailure::InvalidBitmap:
            return _("invalid bitmap image");
        case TFailure::InvalidPixelFormat:
            return _("invalid pixel format");
        case TFailure::ScanLineOutOfRange:
            return _("scan line index out of range");
        case TFailure::OutOfResources:
            return _("not enough system resources");
        case TFailure::ReadError:
            return _("error reading the stream");
        case TFailure::WriteError:
            return _("error writing the stream");
        case TFailure::FileOpen:
            return Translate("cannot open file %s", {error.Subject()});
        case TFailure::FileCreate:
            return Translate("cannot create file %s", {error.Subject()});
        case TFailure::InOut:
            return SystemErrorText(error.SystemErrorCode());
        case TFailure::UnknownExtension:
            return Translate("cannot handle images with the extension .%s", {error.Subject()});
        case TFailure::SizeNotPositive:
            return _("cannot resize to a width or height of 0 or less");
        case TFailure::SizeTooLarge:
            return _("the new size is too large");
        case TFailure::ImageTooLarge:
            if (const auto* large = dynamic_cast<const EImageTooLarge*>(&error))
                return Translate("image too large (%s×%s pixels, limit %s pixels); %s changes the limit",
                                 {std::to_string(large->Width()), std::to_string(large->Height()),
                                  std::to_string(large->Limit()), kMaxPixelsVariable});
            break;
    }
    // Said only in the words it came with.
    return error.Message();
}

// Invalid falls through to the general invalid-image text below the switch.
std::string WebPFailureText(TWebPFailure failure) {
    switch (failure) {
        case TWebPFailure::Invalid:
            break;
        case TWebPFailure::CutShort:
            return _("WebP file cut short");
        case TWebPFailure::Animated:
            return _("animated WebP images are not opened");
        case TWebPFailure::TooLarge:
            return Translate("a WebP image is at most %d pixels wide and high", {std::to_string(kWebPMaxSide)});
    }
    return _("invalid WebP image");
}

}  // namespace

// The first cast that matches decides the wording; a JPEG error is reported only by its message
// code number.
std::string FailureText(const std::exception& error) {
    if (const auto* jpeg = dynamic_cast<const EJPEG*>(&error))
        return Translate("JPEG error #%d", {std::to_string(jpeg->MessageCode())});
    if (const auto* webp = dynamic_cast<const EWebP*>(&error)) return WebPFailureText(webp->Failure());
    // The PNG codec's messages name its failures in English; the catalogue
    // holds each of them.
    if (const auto* png = dynamic_cast<const EMOKPNG*>(&error)) return Translate(png->Message().c_str());
    if (const auto* own = dynamic_cast<const Exception*>(&error)) return ReasonText(*own);
    // Memory exhaustion is reported in the same words as an out-of-resources failure.
    if (dynamic_cast<const std::bad_alloc*>(&error)) return _("not enough system resources");
    // Any other exception is said in its own what() text, untranslated.
    return error.what();
}
