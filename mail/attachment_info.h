#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

enum TAttachmentEncoding : std::uint8_t {
    aeAuto = 0,
    aeBase64 = 1,
    aeQuotedPrintable = 2,
    aeText = 3,
    aeUUEncode = 4,
};

// The most characters each text field of a record holds; a file name part
// of a path is held to the name's limit too.
constexpr std::size_t kAttachmentNameMax = 255;
constexpr std::size_t kAttachmentContentTypeMax = 80;
constexpr std::size_t kAttachmentDispositionMax = 30;
constexpr std::size_t kAttachmentDescriptionMax = 255;

// How one attachment is sent; empty texts take the writer's defaults.
struct TAttachmentInfo {
    std::string Name;
    std::uint8_t Encoding = aeAuto;
    std::string ContentType;
    std::string Disposition;
    std::string Description;
    std::string Path;
};

constexpr int kAttachmentSlots = 256;

// Slots 1 to 256; slot i describes Attachments entry i-1. The component owns
// the records placed here.
class TAttachmentSlots {
public:
    std::unique_ptr<TAttachmentInfo>& operator[](int slot) { return slots_.at(static_cast<std::size_t>(slot - 1)); }
    const std::unique_ptr<TAttachmentInfo>& operator[](int slot) const
    {
        return slots_.at(static_cast<std::size_t>(slot - 1));
    }
    void Clear()
    {
        for (auto& s : slots_)
            s.reset();
    }

private:
    std::array<std::unique_ptr<TAttachmentInfo>, kAttachmentSlots> slots_;
};
