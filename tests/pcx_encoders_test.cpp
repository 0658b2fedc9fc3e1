// PCX files written by the encoders people have (netpbm, ImageMagick,
// GraphicsMagick with and without compression, Pillow) and by the project's
// writer with the same header fields, loaded with loadblock and loadpcx and
// compared with the encoders' own decoding of the same files.  Pictures of
// other than 8 bits in one plane, as the same tools write them, are rejected
// and change nothing.  The tools come from scripts/setup-deps.sh.

#include "files.h"
#include "pcxwrite.h"
#include "xserver.h"

#include <taloxx.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using talotest::Bytes;
using talotest::read_file;

// A paletted picture: w x h indexes and 256 RGB triples of 8-bit values.
struct Picture {
    const char *name;
    int w, h;
    Bytes index, palette;
};

// Every one of `colours` entries appears, in short runs and single pixels;
// the entries are distinct colours and the rest of the palette is black.
Picture picture(const char *name, int w, int h, int colours, unsigned seed) {
    Picture p{name, w, h, Bytes(size_t(w) * h), Bytes(768, 0)};
    std::mt19937 gen(seed);
    for (int k = 0; k < colours; k++) {
        p.palette[size_t(3 * k)] = uint8_t(k);  // keeps the entries distinct
        p.palette[size_t(3 * k + 1)] = uint8_t(gen());
        p.palette[size_t(3 * k + 2)] = uint8_t(gen());
    }
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) p.index[size_t(y) * w + x] = uint8_t((x / (1 + x % 3) + 5 * y + x) % colours);
    return p;
}

bool write_ppm(const fs::path &path, const Picture &p) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << p.w << " " << p.h << "\n255\n";
    for (uint8_t v : p.index) out.write(reinterpret_cast<const char *>(&p.palette[size_t(3 * v)]), 3);
    return bool(out);
}

// A binary PPM (maxval 255) as width, height and RGB bytes; w 0 when unreadable.
struct Rgb {
    int w = 0, h = 0;
    Bytes px;
};
Rgb read_ppm(const fs::path &path) {
    const Bytes f = read_file(path);
    size_t at = 2;
    auto number = [&]() {
        while (at < f.size() && (isspace(f[at]) || f[at] == '#')) {
            if (f[at] == '#')
                while (at < f.size() && f[at] != '\n') at++;
            else
                at++;
        }
        long v = 0;
        while (at < f.size() && isdigit(f[at])) v = v * 10 + (f[at++] - '0');
        return v;
    };
    if (f.size() < 2 || f[0] != 'P' || f[1] != '6') return {};
    const long w = number(), h = number(), maxval = number();
    at++;  // the one blank after the maxval
    if (maxval != 255 || f.size() < at + size_t(3 * w * h)) return {};
    return {int(w), int(h), Bytes(f.begin() + long(at), f.begin() + long(at + size_t(3 * w * h)))};
}

bool run(const std::string &command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

std::string quoted(const fs::path &p) { return "'" + p.string() + "'"; }

// How one file is made from the picture: a tool's command line, with IN the
// picture as PPM and OUT the PCX file, or the project's writer.
struct Maker {
    const char *name;
    const char *command;  // null: the project's writer
    pcx::Layout layout;
    // The encoder's own decoding of the file, PCX into PPM (null: rejected).
    const char *decode;
};

constexpr const char *kNetpbmDecode = "/usr/bin/pcxtoppm PCX > PPM";
constexpr const char *kImDecode = "/usr/bin/convert PCX PPM";
constexpr const char *kGmDecode = "/usr/bin/gm convert PCX PPM";
constexpr const char *kPillowDecode =
    "/usr/bin/python3 -c \"import sys; from PIL import Image; "
    "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2])\" PCX PPM";

const Maker kAccepted[] = {
    {"netpbm ppmtopcx -8bit", "/usr/bin/ppmtopcx -8bit IN > OUT", {}, kNetpbmDecode},
    {"ImageMagick, palette", "/usr/bin/convert IN -type palette OUT", {}, kImDecode},
    {"GraphicsMagick, palette, run-length", "/usr/bin/gm convert IN -type palette OUT", {}, kGmDecode},
    {"GraphicsMagick, palette, uncompressed", "/usr/bin/gm convert IN -type palette -compress None OUT", {},
     kGmDecode},
    {"Pillow, mode P",
     "/usr/bin/python3 -c \"import sys; from PIL import Image; "
     "Image.open(sys.argv[1]).convert('P', palette=Image.Palette.ADAPTIVE, colors=256).save(sys.argv[2])\" IN OUT",
     {}, kPillowDecode},
    {"the project's writer", nullptr, {}, kGmDecode},
    {"the project's writer, odd lines unpadded", nullptr, {false, true}, kGmDecode},
    {"the project's writer, uncompressed", nullptr, {true, false}, kGmDecode},
    {"the project's writer, uncompressed, odd lines unpadded", nullptr, {false, false}, kGmDecode},
};

// The command line with each placeholder (IN, OUT, PCX, PPM) replaced by its
// file's quoted path, in one pass from the left: a path put in is never
// searched again, so one that holds a placeholder's letters stays as it is.
std::string command_line(const std::string &pattern, const std::vector<std::pair<std::string, fs::path>> &files) {
    std::string out;
    for (size_t at = 0; at < pattern.size();) {
        const auto file = std::find_if(files.begin(), files.end(),
                                       [&](const auto &f) { return pattern.compare(at, f.first.size(), f.first) == 0; });
        if (file == files.end()) {
            out += pattern[at++];
        } else {
            out += quoted(file->second);
            at += file->first.size();
        }
    }
    return out;
}

class PcxEncoders : public ::testing::Test {
protected:
    void SetUp() override {
        talotest::open_library_window();
        SETBUFFER = 1;
        ASSERT_TRUE(scratch_.made());
        dir_ = scratch_.path();
    }

    // The file `m` makes from `p`; empty when the tool failed.
    Bytes make(const Maker &m, const Picture &p, const fs::path &pcx_path) {
        if (!m.command) {
            EXPECT_TRUE(pcx::write(pcx_path.string(), p.w, p.h, p.index.data(), p.palette.data(), m.layout));
        } else {
            const fs::path ppm = dir_ / "in.ppm";
            EXPECT_TRUE(write_ppm(ppm, p));
            EXPECT_TRUE(run(command_line(m.command, {{"IN", ppm}, {"OUT", pcx_path}})))
                << m.command << " failed: run scripts/setup-deps.sh";
        }
        return read_file(pcx_path);
    }

    // The directory's name holds every placeholder's letters, as a random
    // one now and then does.
    talotest::TempDir scratch_{"pcx_encoders_IN_OUT_PCX_PPM"};
    fs::path dir_;
};

const Picture kPictures[] = {
    picture("7 x 3, 5 colours", 7, 3, 5, 1),
    picture("8 x 4, 6 colours", 8, 4, 6, 2),
    picture("319 x 6, 256 colours", 319, 6, 256, 3),
};

TEST_F(PcxEncoders, FilesDecodeAsTheirEncodersDecodeThem) {
    for (const Maker &m : kAccepted)
        for (const Picture &p : kPictures) {
            SCOPED_TRACE(std::string(m.name) + ", " + p.name);
            const fs::path pcx_path = dir_ / "picture.pcx", ppm = dir_ / "back.ppm";
            const Bytes file = make(m, p, pcx_path);
            ASSERT_GT(file.size(), 128u + 768u);
            ASSERT_TRUE(run(command_line(m.decode, {{"PCX", pcx_path}, {"PPM", ppm}}))) << m.decode;
            const Rgb want = read_ppm(ppm);
            ASSERT_EQ(want.w, p.w);
            ASSERT_EQ(want.h, p.h);
            const uint8_t *colours = file.data() + file.size() - 768;
            const bool odd_lines = file[66] & 1;

            loadblock(2, pcx_path.string().c_str());
            ASSERT_NE(grafi[2], nullptr);
            const unsigned char *rec = grafi[2];
            const int bw = rec[0] | rec[1] << 8, bh = rec[2] | rec[3] << 8;
            ASSERT_EQ(bw, p.w + (p.w & 1));
            ASSERT_EQ(bh, p.h);
            int wrong = 0;
            for (int y = 0; y < p.h; y++) {
                for (int x = 0; x < p.w; x++) {
                    const uint8_t *got = colours + 3 * rec[4 + size_t(y) * bw + x];
                    const uint8_t *exp = &want.px[3 * (size_t(y) * p.w + x)];
                    if (memcmp(got, exp, 3) != 0 && wrong++ < 5)
                        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is index " << int(got - colours) / 3;
                }
                if (odd_lines && bw > p.w) {
                    EXPECT_EQ(rec[4 + size_t(y) * bw + p.w], 0) << "extra column, row " << y;
                }
            }
            EXPECT_EQ(wrong, 0);
            for (int i = 0; i < 768; i++) ASSERT_EQ(grafip[2][i], colours[i] >> 2) << "palette byte " << i;

            // loadpcx draws the same block into the frame buffer.
            CX = CY = 0;
            loadpcx(pcx_path.string().c_str());
            for (int y = 0; y < bh; y++)
                for (int x = 0; x < bw; x++)
                    if (talotest::fb_pixel(x, y) != talotest::blit_value(rec[4 + size_t(y) * bw + x]) && wrong++ < 5)
                        ADD_FAILURE() << "loadpcx: pixel (" << x << ", " << y << ")";
            EXPECT_EQ(wrong, 0);
        }
}

TEST_F(PcxEncoders, OtherPixelFormatsAreRejected) {
    // netpbm writes 1 or 4 bits a pixel for pictures of up to 16 colours.
    const Picture few = picture("64 x 40, 16 colours", 64, 40, 16, 4), &many = kPictures[2];
    const struct {
        Maker maker;
        const Picture &source;
    } cases[] = {
        {{"netpbm ppmtopcx, 1 bit in planes", "/usr/bin/ppmtopcx IN > OUT", {}, nullptr}, few},
        {{"netpbm ppmtopcx -packed, 4 bits", "/usr/bin/ppmtopcx -packed IN > OUT", {}, nullptr}, few},
        {{"netpbm ppmtopcx -24bit, three planes", "/usr/bin/ppmtopcx -24bit IN > OUT", {}, nullptr}, many},
        {{"ImageMagick's default, three planes", "/usr/bin/convert IN OUT", {}, nullptr}, many},
        {{"ImageMagick, grey, three planes", "/usr/bin/convert IN -colorspace gray OUT", {}, nullptr}, many},
        {{"GraphicsMagick's default, three planes", "/usr/bin/gm convert IN OUT", {}, nullptr}, many},
        {{"GraphicsMagick, monochrome, 1 bit", "/usr/bin/gm convert IN -monochrome OUT", {}, nullptr}, many},
    };
    const Picture &good = kPictures[1];
    const fs::path good_path = dir_ / "good.pcx";
    ASSERT_TRUE(pcx::write(good_path.string(), good.w, good.h, good.index.data(), good.palette.data()));
    for (const auto &c : cases) {
        const Maker &m = c.maker;
        const Picture &p = c.source;
        SCOPED_TRACE(std::string(m.name) + ", " + p.name);
        const fs::path pcx_path = dir_ / "picture.pcx";
        const Bytes file = make(m, p, pcx_path);
        // Long enough that only the pixel format can reject it.
        ASSERT_GE(file.size(), 768u);
        ASSERT_TRUE(file[3] != 8 || file[65] != 1) << "bits " << int(file[3]) << ", planes " << int(file[65]);

        loadblock(2, good_path.string().c_str());
        unsigned char *const image = grafi[2], *const palette = grafip[2];
        const Bytes record(image, image + 4 + good.w * good.h), colours(palette, palette + 769);
        std::array<unsigned char, sizeof pal> pal_before;
        memcpy(pal_before.data(), pal, sizeof pal);
        std::array<int, 256> i2color_before;
        memcpy(i2color_before.data(), I2COLOR, sizeof I2COLOR);

        loadblock(2, pcx_path.string().c_str());
        CX = CY = 0;
        loadpcx(pcx_path.string().c_str());
        EXPECT_EQ(grafi[2], image);
        EXPECT_EQ(grafip[2], palette);
        EXPECT_TRUE(std::equal(record.begin(), record.end(), grafi[2])) << "block record changed";
        EXPECT_TRUE(std::equal(colours.begin(), colours.end(), grafip[2])) << "block palette changed";
        EXPECT_EQ(memcmp(pal_before.data(), pal, sizeof pal), 0) << "pal changed";
        EXPECT_EQ(memcmp(i2color_before.data(), I2COLOR, sizeof I2COLOR), 0) << "colours allocated";
    }
}

}  // namespace
