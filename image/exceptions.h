// Error classes of the whole system. Every failure is an exception that
// carries a UTF-8 message and knows its class name (darvi prints both).
//
// The message is the window's text. A failure of the image and file layers
// also says what it was, as a reason and the file or extension it names, for
// a program that words its messages itself in its user's language.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

enum class TFailure : uint8_t {
    Unnamed,  // none of these: the message is all there is
    InvalidBitmap,
    InvalidPixelFormat,
    ScanLineOutOfRange,
    OutOfResources,  // memory, or a size no image may have
    ReadError,       // a stream failed or ended while read
    WriteError,
    FileOpen,          // Subject(): the file
    FileCreate,        // Subject(): the file
    InOut,             // SystemErrorCode() says which
    UnknownExtension,  // Subject(): the extension, without its dot
    SizeNotPositive,   // an edit's new size
    SizeTooLarge,
    ImageTooLarge,  // a picture beyond the read's pixel limit (EImageTooLarge)
};

// A fixed message text with the failure it reports; it stands for its text
// wherever a text is wanted.
struct TFixedMessage {
    TFailure reason;
    const char* text;
    constexpr operator const char*() const { return text; }
};

// A message made for one failure: the reason, the text, and what it names.
struct TFailureMessage {
    TFailure reason;
    std::string text;
    std::string subject;
};

class Exception : public std::exception {
public:
    explicit Exception(std::string message, int systemErrorCode = 0)
        : message_(std::move(message)), systemErrorCode_(systemErrorCode) {}
    explicit Exception(const TFixedMessage& message) : message_(message.text), reason_(message.reason) {}
    explicit Exception(TFailureMessage message, int systemErrorCode = 0)
        : message_(std::move(message.text)),
          subject_(std::move(message.subject)),
          systemErrorCode_(systemErrorCode),
          reason_(message.reason) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }
    virtual const char* ClassName() const noexcept { return "Exception"; }
    // The system's error number behind a file failure; 0 when there is none.
    int SystemErrorCode() const noexcept { return systemErrorCode_; }
    TFailure Reason() const noexcept { return reason_; }
    // The file or extension the failure names; empty when it names none.
    const std::string& Subject() const noexcept { return subject_; }

private:
    std::string message_;
    std::string subject_;
    int systemErrorCode_ = 0;
    TFailure reason_ = TFailure::Unnamed;
};

#define PELKO_EXCEPTION_CLASS(Name, Base)                                 \
    class Name : public Base {                                            \
    public:                                                               \
        using Base::Base;                                                 \
        const char* ClassName() const noexcept override { return #Name; } \
    }

PELKO_EXCEPTION_CLASS(EInvalidGraphic, Exception);
PELKO_EXCEPTION_CLASS(EInvalidGraphicOperation, Exception);
PELKO_EXCEPTION_CLASS(EOutOfMemory, Exception);
PELKO_EXCEPTION_CLASS(EOutOfResources, EOutOfMemory);
PELKO_EXCEPTION_CLASS(EConvertError, Exception);
PELKO_EXCEPTION_CLASS(EOSError, Exception);
PELKO_EXCEPTION_CLASS(EWin32Error, EOSError);
PELKO_EXCEPTION_CLASS(EInOutError, Exception);
PELKO_EXCEPTION_CLASS(EStreamError, Exception);
PELKO_EXCEPTION_CLASS(EReadError, EStreamError);
PELKO_EXCEPTION_CLASS(EWriteError, EStreamError);
PELKO_EXCEPTION_CLASS(EFOpenError, EStreamError);
PELKO_EXCEPTION_CLASS(EFCreateError, EStreamError);

// Fixed message texts, used exactly as they stand.
namespace msg {
inline constexpr TFixedMessage InvalidBitmap{TFailure::InvalidBitmap, "ビットマップイメージが不正です"};
inline constexpr TFixedMessage InvalidPixelFormat{TFailure::InvalidPixelFormat, "画像フォーマットが不正です"};
inline constexpr TFixedMessage ScanLineOutOfRange{TFailure::ScanLineOutOfRange,
                                                  "スキャンライン のインデックスが範囲を越えました"};
inline constexpr TFixedMessage OutOfResources{TFailure::OutOfResources, "システム リソースが足りません"};
inline constexpr TFixedMessage ReadError{TFailure::ReadError, "ストリームからの読み込みエラー"};
inline constexpr TFixedMessage WriteError{TFailure::WriteError, "ストリームへの書き込みエラー"};
}  // namespace msg

// What a report says of a failure: the class name and message of the
// system's own exceptions; for memory running out, what EOutOfResources
// says; for any other exception "Exception" and its what().
struct TErrorDescription {
    std::string ClassName;
    std::string Message;
};
TErrorDescription DescribeError(const std::exception& error);

// Replaces each "%s" or "%d" in pattern, in order, by the next argument.
std::string FormatMessage(std::string_view pattern, std::initializer_list<std::string_view> args);

// "ファイル %s は開けません", "ファイル %s を作成できません", ...
TFailureMessage FileOpenErrorMessage(const std::string& path);
TFailureMessage FileCreateErrorMessage(const std::string& path);
TFailureMessage UnknownExtensionMessage(const std::string& extensionWithoutDot);
// A Japanese text of the common write failures, or "I/O エラー (%d)".
TFailureMessage InOutErrorMessage(int errorCode);
