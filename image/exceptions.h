// Error classes of the whole system. Every failure is an exception that
// carries a UTF-8 message and knows its class name (darvi prints both).
#pragma once

#include <exception>
#include <string>
#include <string_view>

class Exception : public std::exception {
public:
    explicit Exception(std::string message, int systemErrorCode = 0)
        : message_(std::move(message)), systemErrorCode_(systemErrorCode) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }
    virtual const char* ClassName() const noexcept { return "Exception"; }
    // The system's error number behind a file failure; 0 when there is none.
    int SystemErrorCode() const noexcept { return systemErrorCode_; }

private:
    std::string message_;
    int systemErrorCode_;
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
inline constexpr const char* InvalidBitmap = "ビットマップイメージが不正です";
inline constexpr const char* InvalidPixelFormat = "画像フォーマットが不正です";
inline constexpr const char* ScanLineOutOfRange = "スキャンライン のインデックスが範囲を越えました";
inline constexpr const char* OutOfResources = "システム リソースが足りません";
inline constexpr const char* ReadError = "ストリームからの読み込みエラー";
inline constexpr const char* WriteError = "ストリームへの書き込みエラー";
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
std::string FileOpenErrorMessage(const std::string& path);
std::string FileCreateErrorMessage(const std::string& path);
std::string UnknownExtensionMessage(const std::string& extensionWithoutDot);
// "I/O エラー (%d)" or the system's text for errno.
std::string InOutErrorMessage(int errorCode);
