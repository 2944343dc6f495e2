/*
 * Checks how files and pictures handed over by drag and drop or the clipboard become one picture
 * for the page. The text parsers come first: a URI list is split into lines, file URIs become
 * local paths, and extensions map to and from image types. The fixture tests then put real files,
 * links and pipes in a temporary directory and run the whole path through first_picture, whose
 * result carries a state, a name, and bytes or a failure text. The clipboard test covers the
 * choice among offered formats and pictures that arrive as bytes.
 */
#include "linux/handed_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>

namespace tavrilon::gtk {
namespace {

namespace fs = std::filesystem;
using State = HandedFile::State;
using Kind = ClipboardChoice::Kind;

TEST(UriList, KeepsOneUriALineWithoutCommentsOrBlankLines) {
  // CRLF and bare LF both end a line and outer spaces are trimmed, but %20 stays escaped: decoding
  // is left to local_path.
  EXPECT_EQ(parse_uri_list("# from a file manager\r\nfile:///a.png\r\n\r\n  https://x/y.png \nfile:///b%20c.png"),
            (std::vector<std::string>{"file:///a.png", "https://x/y.png", "file:///b%20c.png"}));
  EXPECT_TRUE(parse_uri_list("").empty());
  EXPECT_TRUE(parse_uri_list("\r\n# only a comment\r\n").empty());
  // The first line is the verb, not a URI; copy and cut give the same kind of list.
  EXPECT_EQ(parse_copied_files("copy\nfile:///a.png\nfile:///b.png"),
            (std::vector<std::string>{"file:///a.png", "file:///b.png"}));
  EXPECT_EQ(parse_copied_files("cut\r\nfile:///a.png\r\n"), (std::vector<std::string>{"file:///a.png"}));
}

TEST(UriList, LocalPathsOnlyFromFileUrisOfThisMachine) {
  // A path of nullopt means the URI is refused. Decoding works on bytes, so %E5%8F%A3 becomes the
  // three UTF-8 bytes of one character. %23 yields a literal # in the name, while a bare # starts
  // a fragment and is refused. %00 is refused because a NUL would cut the path short in system
  // calls.
  const struct {
    const char* uri;
    std::optional<std::string> path;
  } cases[] = {
      {"file:///tmp/shoe.png", "/tmp/shoe.png"},
      {"FILE://localhost/tmp/shoe.png", "/tmp/shoe.png"},
      {"file:/tmp/shoe.png", "/tmp/shoe.png"},
      {"file:///tmp/%E5%8F%A3%E7%BA%A2%20%231.png", "/tmp/口红 #1.png"},
      {"file:///tmp/口红.png", "/tmp/口红.png"},  // some programs leave it unescaped
      {"file://otherhost/tmp/shoe.png", std::nullopt},
      {"https://shop.example/shoe.png", std::nullopt},
      {"data:image/png;base64,AAAA", std::nullopt},
      {"file://", std::nullopt},
      {"file:tmp/shoe.png", std::nullopt},
      {"file:///tmp/a%2", std::nullopt},
      {"file:///tmp/a%zz.png", std::nullopt},
      {"file:///tmp/a%00.png", std::nullopt},
      {"file:///tmp/a.png#frag", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(local_path(c.uri), c.path) << c.uri;
}

TEST(UriList, PictureTypesByExtension) {
  // The last extension decides, whatever its case: archive.png.zip is no picture, and png without
  // a dot has no extension.
  EXPECT_EQ(image_type_for_name("a.PNG"), "image/png");
  EXPECT_EQ(image_type_for_name("photo.final.jpeg"), "image/jpeg");
  EXPECT_EQ(image_type_for_name("x.webp"), "image/webp");
  EXPECT_EQ(image_type_for_name("x.gif"), "image/gif");
  EXPECT_EQ(image_type_for_name("notes.txt"), "");
  EXPECT_EQ(image_type_for_name("png"), "");
  EXPECT_EQ(image_type_for_name("archive.png.zip"), "");
  EXPECT_EQ(extension_for_image_type("image/png"), "png");
  EXPECT_EQ(extension_for_image_type("image/jpeg"), "jpg");
  EXPECT_EQ(extension_for_image_type("image/x-bmp"), "bmp");
}

class Dropped : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tavrilon-handed-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, std::size_t size) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << std::string(size, 'p');
    return path;
  }
  // Nothing is escaped here, so a test whose file name holds # or % has to spell out its URI
  // itself.
  std::string uri(const std::string& path) { return "file://" + path; }
  std::string dir_;
};

TEST_F(Dropped, TheFirstLocalPictureIsReadWhole) {
  write("notes.txt", 10);
  write("shoe.png", 300);
  write("second.png", 5);
  fs::create_directory(dir_ + "/album.png");
  // The web address, the text file and the directory are passed over without ending the search;
  // shoe.png then wins over second.png by order.
  const auto file = first_picture({"https://shop.example/a.png", uri(dir_ + "/notes.txt"),
                                   uri(dir_ + "/album.png"), uri(dir_ + "/shoe.png"),
                                   uri(dir_ + "/second.png")});
  ASSERT_TRUE(file);
  EXPECT_EQ(file->state, State::read);
  EXPECT_EQ(file->name, "shoe.png");
  EXPECT_EQ(file->type, "image/png");
  EXPECT_EQ(file->size, 300u);
  EXPECT_EQ(file->bytes, std::vector<std::uint8_t>(300, 'p'));
}

TEST_F(Dropped, NoPictureMeansNothingToHand) {
  write("notes.txt", 10);
  fs::create_directory(dir_ + "/album.png");
  // Neither a pipe nor a device named like a picture is opened: a pipe would
  // hold the reader.
  ASSERT_EQ(mkfifo((dir_ + "/pipe.png").c_str(), 0600), 0);
  // The link itself has a picture's name, so what counts is the type of its target.
  fs::create_symlink("/dev/null", dir_ + "/device.png");
  EXPECT_FALSE(first_picture({}));
  EXPECT_FALSE(first_picture({"https://shop.example/a.png", uri(dir_ + "/notes.txt"), uri(dir_ + "/album.png"),
                              uri(dir_), uri(dir_ + "/pipe.png"), uri(dir_ + "/device.png")}));
}

TEST_F(Dropped, TheLimitItselfIsReadOneByteMoreIsTooBig) {
  write("edge.png", 1000);
  write("big.png", 1001);
  // The second argument is the limit in bytes, and it is inclusive: 1000 passes, 1001 does not.
  const auto edge = first_picture({uri(dir_ + "/edge.png")}, 1000);
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->state, State::read);
  EXPECT_EQ(edge->bytes.size(), 1000u);
  const auto big = first_picture({uri(dir_ + "/big.png")}, 1000);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->state, State::too_big);
  EXPECT_EQ(big->size, 1001u);
  EXPECT_TRUE(big->bytes.empty());
}

TEST_F(Dropped, VanishedOrUnreadablePicturesComeBackUnreadable) {
  // A missing picture is not skipped like a directory: it ends the search and is reported, though
  // later.png could be read.
  const auto gone = first_picture({uri(dir_ + "/gone.png"), uri(write("later.png", 3))});
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->state, State::unreadable);
  EXPECT_EQ(gone->name, "gone.png");
  EXPECT_EQ(gone->failure, "No such file or directory");

  // A read that fails midway: this process's own memory at address 0.
  fs::create_symlink("/proc/self/mem", dir_ + "/broken.png");
  // The link's target counts as a regular file, so it gets past the check that stops devices and
  // fails only at the read.
  const auto broken = first_picture({uri(dir_ + "/broken.png")});
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->state, State::unreadable);
  EXPECT_EQ(broken->failure, "Input/output error");
  EXPECT_TRUE(broken->bytes.empty());
}

TEST_F(Dropped, NonAsciiNamesArriveAsUtf8) {
  write("口红 #1.png", 4);
  const auto escaped = first_picture({"file://" + dir_ + "/%E5%8F%A3%E7%BA%A2%20%231.png"});
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->name, "口红 #1.png");
  EXPECT_EQ(escaped->state, State::read);
  // A name in another encoding (Latin-1 "é") still reaches the page.
  write("caf\xE9.png", 2);
  // The lone byte E9 is not valid UTF-8, so the reported name carries U+FFFD (EF BF BD) in its
  // place, while the file is still opened by its original bytes.
  const auto latin1 = first_picture({"file://" + dir_ + "/caf%E9.png"});
  ASSERT_TRUE(latin1);
  EXPECT_EQ(latin1->name, "caf\xEF\xBF\xBD.png");
  EXPECT_EQ(latin1->state, State::read);
}

TEST(Clipboard, FilesFirstThenPictureDataPngFirst) {
  EXPECT_EQ(clipboard_choices({"TARGETS", "text/uri-list", "x-special/gnome-copied-files", "UTF8_STRING"}),
            (std::vector<ClipboardChoice>{{Kind::uri_list, "text/uri-list"}}));
  EXPECT_EQ(clipboard_choices({"x-special/gnome-copied-files", "text/plain"}),
            (std::vector<ClipboardChoice>{{Kind::copied_files, "x-special/gnome-copied-files"}}));
  // The order of the offer does not matter: files come first although listed last, and PNG
  // displaces BMP, leaving one picture entry.
  EXPECT_EQ(clipboard_choices({"image/bmp", "image/png", "text/uri-list"}),
            (std::vector<ClipboardChoice>{{Kind::uri_list, "text/uri-list"}, {Kind::picture, "image/png"}}));
  EXPECT_EQ(clipboard_choices({"text/html", "image/x-bmp"}),
            (std::vector<ClipboardChoice>{{Kind::picture, "image/x-bmp"}}));
  EXPECT_TRUE(clipboard_choices({"UTF8_STRING", "text/plain"}).empty());

  const auto pasted = picture_from_bytes("image/jpeg", {1, 2, 3}, 3);
  EXPECT_EQ(pasted.name, "image.jpg");
  EXPECT_EQ(pasted.state, State::read);
  EXPECT_EQ(pasted.bytes.size(), 3u);
  // Four bytes against a limit of three: the size is still reported, but the bytes are dropped.
  const auto big = picture_from_bytes("image/png", {1, 2, 3, 4}, 3);
  EXPECT_EQ(big.state, State::too_big);
  EXPECT_EQ(big.size, 4u);
  EXPECT_TRUE(big.bytes.empty());
}

}  // namespace
}  // namespace tavrilon::gtk
