#include "icc_profile.h"

#include <lcms2.h>

#include <limits>
#include <memory>
#include <type_traits>

namespace {

// LittleCMS reports what it can't read to a handler of its context; a
// profile it can't read is simply not used.
void IgnoreError(cmsContext, cmsUInt32Number, const char*) {}

struct ContextRelease {
    void operator()(cmsContext context) const { cmsDeleteContext(context); }
};
struct ProfileRelease {
    void operator()(cmsHPROFILE profile) const { cmsCloseProfile(profile); }
};

}  // namespace

std::optional<TIccColours> IccColours(const std::vector<uint8_t>& profile) {
    if (profile.empty() || profile.size() > std::numeric_limits<cmsUInt32Number>::max()) return std::nullopt;
    // A context of its own for each call: threads share nothing.
    const std::unique_ptr<std::remove_pointer_t<cmsContext>, ContextRelease> context(
        cmsCreateContext(nullptr, nullptr));
    if (!context) return std::nullopt;
    cmsSetLogErrorHandlerTHR(context.get(), IgnoreError);
    const std::unique_ptr<void, ProfileRelease> opened(
        cmsOpenProfileFromMemTHR(context.get(), profile.data(), static_cast<cmsUInt32Number>(profile.size())));
    if (!opened) return std::nullopt;
    switch (cmsGetColorSpace(opened.get())) {
        case cmsSigRgbData:
            return TIccColours::Rgb;
        case cmsSigGrayData:
            return TIccColours::Grey;
        default:
            return TIccColours::Other;
    }
}
