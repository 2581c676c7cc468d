#include "exceptions.h"

#include <cerrno>
#include <new>

std::string FormatMessage(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    auto next = args.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 's' || pattern[i + 1] == 'd') &&
            next != args.end()) {
            out += *next++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

TFailureMessage FileOpenErrorMessage(const std::string& path) {
    return {TFailure::FileOpen, FormatMessage("ファイル %s は開けません", {path}), path};
}

TFailureMessage FileCreateErrorMessage(const std::string& path) {
    return {TFailure::FileCreate, FormatMessage("ファイル %s を作成できません", {path}), path};
}

TFailureMessage UnknownExtensionMessage(const std::string& extensionWithoutDot) {
    return {TFailure::UnknownExtension, FormatMessage("拡張子 .%s の画像形式は処理できません", {extensionWithoutDot}),
            extensionWithoutDot};
}

namespace {

std::string InOutErrorText(int errorCode) {
    // The common write failures get a Japanese text of their own.
    switch (errorCode) {
        case ENOSPC:
            return "ディスクがいっぱいです";
        case EFBIG:
            return "ファイルが大きすぎます";
        case EACCES:
        case EPERM:
            return "ファイルへのアクセスが拒否されました";
        case EROFS:
            return "読み取り専用のファイル システムです";
        case ENOENT:
        case ENOTDIR:
            return "指定されたパスが見つかりません";
        default:
            return FormatMessage("I/O エラー (%d)", {std::to_string(errorCode)});
    }
}

}  // namespace

TFailureMessage InOutErrorMessage(int errorCode) { return {TFailure::InOut, InOutErrorText(errorCode), {}}; }

TErrorDescription DescribeError(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Exception*>(&error)) return {own->ClassName(), own->Message()};
    if (dynamic_cast<const std::bad_alloc*>(&error)) {
        const EOutOfResources outOfMemory(msg::OutOfResources);
        return {outOfMemory.ClassName(), outOfMemory.Message()};
    }
    return {"Exception", error.what()};
}
