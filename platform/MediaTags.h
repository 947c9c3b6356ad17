#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What a sound file says about itself: the usual text tags (UTF-8) and the
// front cover. Read from an input, written into an output as far as the
// output's type can carry it. Empty fields are absent.
struct MediaTags {
    std::string title;
    std::string artist;
    std::string album;
    std::string track;  // "3" or "3/12", as the file has it
    std::string date;   // "2019" or "2019-05-01", ...
    std::string genre;

    struct Picture {
        std::string mimeType;  // "image/jpeg" or "image/png"; empty: no picture
        std::vector<uint8_t> data;
        int width = 0;
        int height = 0;
    } cover;

    bool hasText() const
    {
        return !title.empty() || !artist.empty() || !album.empty() || !track.empty() || !date.empty() || !genre.empty();
    }
    bool hasCover() const { return !cover.mimeType.empty() && !cover.data.empty(); }
    bool empty() const { return !hasText() && !hasCover(); }
};
