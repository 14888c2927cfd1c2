// Shelf::pdf: images joined into a PDF, a page each at the image's stated size, checked with poppler's pdfinfo.
#include "VornaCore/base/ChildProcess.h"
#include "Vorna_ShelfImages/ShelfImages.h"
#include "tests/shelfimages/ShelfImageFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using namespace vorna;
using namespace vorna::test;
namespace fs = std::filesystem;

// Both the installed check and the run use this path, so the program that is looked for is the one
// that is started.
constexpr const char* pdfinfoProgram = "/usr/bin/pdfinfo";

// pdfinfo's report of the first two pages, each run of blanks made one space ("Page 1 size: 720 x 480 pts").
std::string pdfPagesReport(const fs::path& pdf) {
    // Giving a page range makes pdfinfo print a "Page N size" line for each page, which the size
    // tests search for.
    const auto outcome = ChildProcess::run(
        {.program = pdfinfoProgram, .arguments = {"-f", "1", "-l", "2", pdf.string()}}, {.timeout = 60});
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // a string.
    EXPECT_TRUE(outcome.succeeded()) << outcome.failure << outcome.standardError;
    std::string report;
    for (const char c : outcome.standardOutput) {
        // Drops a space at the start or after another space. Newlines stay, so callers can search
        // for "\nPages: 2\n" and match a whole line, not part of one such as "Pages: 20".
        if (c != ' ' || (!report.empty() && report.back() != ' ')) report += c;
    }
    return report;
}

// A macro and not a function: GTEST_SKIP returns from the function it stands in, so inside a
// helper it would leave the helper and let the test go on.
#define SKIP_WITHOUT_PDFINFO() \
    if (::access(pdfinfoProgram, X_OK) != 0) GTEST_SKIP() << "pdfinfo (poppler-utils) is not installed"

TEST(ShelfPdf, LeavesOutWhatIsNoImageAndNamesThePdfAfterTheFirstImage) {
    SKIP_WITHOUT_PDFINFO();
    TempFolder folder;
    // Comes first in the list, so a name taken from the first path instead of the first image
    // would give "a" and not "b".
    writeImageFile(folder / "a.pdf", "%PDF-1.4\n");
    writeImageFile(folder / "b.png", encodedImage(patternedImage(40, 30), "png"));
    writeImageFile(folder / "c.jpg", encodedImage(patternedImage(30, 40), "jpeg"));
    const auto result =
        Shelf::pdf({(folder / "a.pdf").string(), (folder / "b.png").string(), (folder / "c.jpg").string()});
    ASSERT_EQ(result, Shelf::ActionResult(folder / "b.pdf"));
    EXPECT_NE(pdfPagesReport(folder / "b.pdf").find("\nPages: 2\n"), std::string::npos);
    // A second run finds the name taken and writes beside it.
    EXPECT_EQ(Shelf::pdf({(folder / "b.png").string()}), Shelf::ActionResult(folder / "b 2.pdf"));
}

TEST(ShelfPdf, DrawsEachImageOnItsOwnPageWhenTheirSizesAgree) {
    SKIP_WITHOUT_PDFINFO();
    // Photos of one size share one decoding buffer; each page must still show its own picture.
    TempFolder folder;
    QImage second = patternedImage(64, 48);
    // Replaces the whole pattern with one colour but keeps 64 × 48, so the two pictures differ in
    // content alone.
    second.fill(Qt::darkGreen);
    writeImageFile(folder / "1.jpg", encodedImage(patternedImage(64, 48), "jpeg"));
    writeImageFile(folder / "2.jpg", encodedImage(second, "jpeg"));
    ASSERT_EQ(Shelf::pdf({(folder / "1.jpg").string(), (folder / "2.jpg").string()}),
              Shelf::ActionResult(folder / "1.pdf"));
    const auto outcome = ChildProcess::run(
        {.program = "/usr/bin/pdfimages", .arguments = {"-list", (folder / "1.pdf").string()}}, {.timeout = 60});
    ASSERT_TRUE(outcome.succeeded()) << outcome.failure << outcome.standardError;
    // Below the two heading lines, one image a page; the image objects differ.
    std::istringstream lines(outcome.standardOutput);
    std::string line;
    std::vector<std::string> objects;
    for (int number = 0; std::getline(lines, line); ++number) {
        std::istringstream words(line);
        std::vector<std::string> columns{std::istream_iterator<std::string>(words), {}};
        // The eleventh column of pdfimages -list is the PDF object number of the image. The size
        // check keeps the index in range on shorter lines.
        if (number >= 2 && columns.size() > 10) objects.push_back(columns[10]);
    }
    ASSERT_EQ(objects.size(), 2U) << outcome.standardOutput;
    // Equal numbers would mean that both pages draw the same stored image.
    EXPECT_NE(objects[0], objects[1]) << outcome.standardOutput;
}

TEST(ShelfPdf, SizesEachPageByTheImagesStatedResolution) {
    SKIP_WITHOUT_PDFINFO();
    TempFolder folder;
    const QImage image = patternedImage(3000, 2000);
    // Drops the JFIF segment at the front of the encoded JPEG before adding this one, so that the
    // encoder's own density doesn't come first.
    writeImageFile(folder / "print.jpg", jpegWithSegments(encodedImage(image, "jpeg"), jfifSegment(1, 300)));
    writeImageFile(folder / "screen.png", pngWithPhys(encodedImage(image, "png"), std::nullopt));
    const auto result = Shelf::pdf({(folder / "print.jpg").string(), (folder / "screen.png").string()});
    ASSERT_EQ(result, Shelf::ActionResult(folder / "print.pdf"));
    const auto report = pdfPagesReport(folder / "print.pdf");
    // 3000 pixels at 300 dpi are 10 inches, or 720 points; 2000 pixels give 480. The second page
    // has no stated density and counts one point a pixel. Having both in one PDF shows that the
    // size is worked out page by page.
    EXPECT_NE(report.find("\nPage 1 size: 720 x 480 pts\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\nPage 2 size: 3000 x 2000 pts\n"), std::string::npos) << report;
}

// TIFF and WebP images come through Qt's image-format plugins (Debian's qt6-image-formats-plugins).
TEST(ShelfPdf, ReadsTiffAndWebPImages) {
    SKIP_WITHOUT_PDFINFO();
    for (const char* format : {"tiff", "webp"}) {
        SCOPED_TRACE(format);
        // A fresh folder each round keeps the name "t.pdf" free; in a shared one the second PDF
        // would have to be named differently.
        TempFolder folder;
        const std::string bytes = encodedImage(patternedImage(40, 30), format);
        // encodedImage reports a failed write with EXPECT and still returns, so this stops the
        // test before it goes on with an empty file.
        ASSERT_FALSE(bytes.empty()) << "Qt cannot write " << format << ": its image-format plugin is missing";
        const fs::path image = folder / (std::string("t.") + format);
        writeImageFile(image, bytes);
        const auto result = Shelf::pdf({image.string()});
        ASSERT_EQ(result, Shelf::ActionResult(folder / "t.pdf"));
        const auto report = pdfPagesReport(folder / "t.pdf");
        EXPECT_NE(report.find("\nPages: 1\n"), std::string::npos) << report;
        // Qt writes TIFF at 96 dpi, which sizes the page; WebP states none, so a pixel is a point.
        const char* size = std::string_view(format) == "tiff" ? "\nPage 1 size: 30 x 23 pts\n" : "\nPage 1 size: 40 x 30 pts\n";
        // For TIFF, 40 × 72 / 96 = 30 and 30 × 72 / 96 = 22.5, which is expected as 23.
        EXPECT_NE(report.find(size), std::string::npos) << report;
    }
}

TEST(ShelfPdf, WritesNothingWhenNoImageDecodes) {
    TempFolder folder;
    writeImageFile(folder / "broken.png", pngSignature + "not the rest of a picture");
    writeImageFile(folder / "empty.jpg", "");
    // A small file declaring 60000 × 60000 pixels: refused within the decoding bound, not decoded.
    const std::string huge = pngSignature +
                             pngChunk("IHDR", bigEndianBytes(60000, 4) + bigEndianBytes(60000, 4) +
                                                  std::string("\x08\x06\0\0\0", 5)) +
                             pngChunk("IDAT", std::string("\x78\x9C\x03\0\0\0\0\x01", 8)) + pngChunk("IEND", "");
    // 60000 × 60000 is 3.6 billion pixels, about 14.4 GB at four bytes each, from a file of well
    // under a hundred bytes.
    writeImageFile(folder / "huge.png", huge);
    const auto result =
        Shelf::pdf({(folder / "broken.png").string(), (folder / "empty.jpg").string(), (folder / "huge.png").string()});
    // Input without a usable image gives nothing(), which is kept apart from the failed("cannot
    // write") of the tests below.
    EXPECT_EQ(result, Shelf::ActionResult(Shelf::ActionError::nothing()));
    EXPECT_FALSE(fs::exists(folder / "broken.pdf"));
    // This file is never created, so a missing path gives the same result as unreadable images,
    // and so does the empty list after it.
    EXPECT_EQ(Shelf::pdf({(folder / "notes.txt").string()}), Shelf::ActionResult(Shelf::ActionError::nothing()));
    EXPECT_EQ(Shelf::pdf({}), Shelf::ActionResult(Shelf::ActionError::nothing()));
}

// Lets this process write files of at most `bytes` (writes beyond fail with EFBIG instead of a signal), until
// it goes.
class ShelfFileSizeLimit {
public:
    // The order matters: the old limit is saved before it is changed, and SIGXFSZ is ignored
    // before the lower limit applies, since by default that signal ends the process. Both settings
    // belong to the whole process, not to this object's scope or thread.
    explicit ShelfFileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        // Lowers only the soft limit. A process without privileges can't raise a hard limit again,
        // so lowering that too would make the restore in the destructor fail.
        const rlimit limited{bytes, saved_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Undoes the constructor in reverse: the limit goes up first, so no write can meet the low
    // limit with the old signal handling back in place.
    ~ShelfFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    // A copy would restore the limit and the handler a second time, possibly while another limit
    // is in force.
    ShelfFileSizeLimit(const ShelfFileSizeLimit&) = delete;
    ShelfFileSizeLimit& operator=(const ShelfFileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TEST(ShelfImageActions, CannotWriteWhenTheDiskRefusesTheRestAndLeaveNothing) {
    TempFolder folder;
    // Noise, so that neither the PDF nor the copy fits in the few bytes allowed.
    QImage noise(400, 300, QImage::Format_RGB32);
    // A fixed seed gives the same pixels on each run.
    std::uint32_t state = 1;
    for (int y = 0; y < noise.height(); ++y) {
        for (int x = 0; x < noise.width(); ++x) {
            // Unsigned arithmetic wraps at 2^32, which serves as the modulus of this linear
            // congruential generator.
            state = state * 1664525U + 1013904223U;
            // The shift drops the low 8 bits, the least random ones in such a generator, and
            // leaves 24 bits for red, green and blue. Format_RGB32 ignores the top byte.
            noise.setPixel(x, y, state >> 8);
        }
    }
    writeImageFile(folder / "photo.png", encodedImage(noise, "png"));
    // Set only after photo.png is written, as that file is itself far larger than 4096 bytes.
    // Being declared after the folder, it is destroyed first, so the old limit is back before the
    // folder goes.
    const ShelfFileSizeLimit limit(4096);
    EXPECT_EQ(Shelf::pdf({(folder / "photo.png").string()}),
              Shelf::ActionResult(Shelf::ActionError::failed("cannot write")));
    // One pixel narrower than the original, so the copy holds nearly as much noise and can't fit
    // under the limit either.
    EXPECT_EQ(Shelf::resize((folder / "photo.png").string(), 399),
              Shelf::ActionResult(Shelf::ActionError::failed("cannot write")));
    // A write that breaks off partway must not leave a truncated file under the final name.
    EXPECT_FALSE(fs::exists(folder / "photo.pdf"));
    EXPECT_FALSE(fs::exists(folder / "photo 399.png"));
}

TEST(ShelfImageActions, CannotWriteIntoAFolderWithoutWritePermission) {
    // Permission bits don't stop root, so both calls would succeed and the test would fail for no
    // real reason.
    if (::geteuid() == 0) GTEST_SKIP() << "running as root, which writes into any folder";
    TempFolder temp;
    const fs::path folder = temp / "locked";
    fs::create_directory(folder);
    writeImageFile(folder / "photo.jpg", encodedImage(patternedImage(400, 300), "jpeg"));
    // Read and enter, but not write: the photo can still be opened, while creating a file beside
    // it fails. That is why the photo is written first.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    EXPECT_EQ(Shelf::pdf({(folder / "photo.jpg").string()}),
              Shelf::ActionResult(Shelf::ActionError::failed("cannot write")));
    EXPECT_EQ(Shelf::resize((folder / "photo.jpg").string(), 100),
              Shelf::ActionResult(Shelf::ActionError::failed("cannot write")));
    ::chmod(folder.c_str(), 0755);
    // The one entry is photo.jpg. Counting entries, rather than looking for the two output names,
    // also catches a leftover temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

}  // namespace
