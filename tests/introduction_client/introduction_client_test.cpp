// The introduction client with the platform faked: the exchange with the service on a fake HTTP
// client, the outbound store and the SVG image of the QR code. The exchange over real HTTPS is
// tested from outside in test_introduction_role.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "build_settings.h"
#include "introduction_client/introduction_client.h"
#include "introduction_client/qr_svg.h"
#include "introductions/authority_key_and_clock.h"
#include "support/fake_platform.h"
#include "support/test_authority.h"

namespace quorvel {
namespace {

using testing::FakePlatform;
using testing::FileOperation;

// Tests how an introduction received from the service becomes two files in the outbound store, the
// JSON body as it came and an SVG of its QR code. Most tests call persist_verified_introduction
// directly, which takes the body and the already checked record side by side, so the two need not
// match there. The last test runs the whole request on a fake HTTP client, where only a correctly
// signed answer for the right seat may reach the store. The JSON is written before the SVG, which
// decides what remains after each kind of failure.
const std::filesystem::path kDataRoot = "/home/op/AppData/Local";
// Both output files go here, named after the introduction id; the folders below the data root are
// created on demand.
const std::filesystem::path kStore = kDataRoot / "Quorvel" / "Introductions" / "Outbound";

// A file that cannot be opened yields an empty string, which then fails the comparison in the
// test. Binary mode keeps line ends as they are.
std::string read_reference(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

class IntroductionClientTest : public ::testing::Test {
 protected:
  // The store needs only the data root; the seat id and service address are set just in the
  // request test.
  IntroductionClientTest() { fake.environment.set("LOCALAPPDATA", kDataRoot.string()); }

  // The times 100 and 200 are long past, so these tests also rely on persisting not checking
  // validity again; that belongs to the step before it.
  static NyrAuthorizedIntroduction record_with_id(std::string_view id) {
    return testing::make_introduction("seat-operator-1", 100, 200, id);
  }

  // A body of exactly `size` bytes that is not numeric or alphanumeric, so it is byte mode.
  static std::string body_of_size(std::size_t size) {
    // The opening is 12 characters and the closing 2, so `size` must be at least 14. For 2331 the
    // resize fills up to 2329 with 2317 letters, and the closing quote and brace make 2331.
    std::string body = "{\"padding\":\"";
    body.resize(size - 2, 'p');
    return body + "\"}";
  }

  // The id decides the file names and the body decides the contents; nothing here ties one to the
  // other.
  Result<PersistedIntroduction> persist(std::string body, std::string_view id) {
    return persist_verified_introduction(fake.platform(), std::move(body), record_with_id(id));
  }

  FakePlatform fake;
};

// Pins the drawing rules without the encoder. A margin of 4 light modules surrounds the code, so
// 21 modules give a view box of 21 + 8 = 29, and the module at column x, row y is drawn at x + 4,
// y + 4.
TEST_F(IntroductionClientTest, SvgDocumentOfHandBuiltSymbolIsExact) {
  // Three dark modules: the top corners and one in the last row.
  std::vector<bool> modules(21 * 21, false);
  // Modules are stored row by row. Index 0 becomes M4,4 and index 20, the end of the first row,
  // becomes M24,4.
  modules[0] = true;
  modules[20] = true;
  // Column 3 of row 20, the last row, is drawn at M7,24.
  modules[20 * 21 + 3] = true;
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 29 29\" width=\"768\" "
      "height=\"768\" shape-rendering=\"crispEdges\">\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      "<path d=\"M4,4h1v1h-1zM24,4h1v1h-1zM7,24h1v1h-1z\" fill=\"black\"/>\n"
      "</svg>\n";
  EXPECT_EQ(qr_svg_document(QrSymbol(1, 21, modules)), expected);
}

// Compares the complete SVG with a stored one, so a change in encoding, mask choice or layout
// shows up even if the new code would still scan. Such a change needs a new reference that has
// been decoded again.
TEST_F(IntroductionClientTest, SvgOfASmallBodyMatchesTheDecodedReference) {
  // data/small_body.svg was checked once by rasterising it and decoding it with zbarimg, which
  // read back exactly {"a":1}.
  const std::string reference =
      read_reference(QUORVEL_SOURCE_DIR "/tests/introduction_client/data/small_body.svg");
  Result<PersistedIntroduction> persisted = persist("{\"a\":1}", "intro-small");
  ASSERT_TRUE(persisted.has_value()) << persisted.error().message;
  EXPECT_EQ(fake.files.file(persisted->qr_path), reference);
}

// Version 40 is the largest QR size, 177 modules a side, so the view box is 177 + 8 = 185. The
// image size stays 768 whatever the version, and the path element is written even when it has
// nothing to draw.
TEST_F(IntroductionClientTest, SvgDocumentOfAllLightSymbolHasAnEmptyPath) {
  const std::string svg = qr_svg_document(QrSymbol(40, 177, std::vector<bool>(177 * 177, false)));
  EXPECT_NE(svg.find("viewBox=\"0 0 185 185\" width=\"768\" height=\"768\""), std::string::npos);
  EXPECT_NE(svg.find("\n<path d=\"\" fill=\"black\"/>\n</svg>\n"), std::string::npos);
}

TEST_F(IntroductionClientTest, PersistsBodyAndSvgOfASmallIntroduction) {
  // The leading space and final line feed are deliberate: the body must be stored byte for byte,
  // without trimming or reformatting, and the QR code encodes these same bytes.
  const std::string body = " {\"a\":\"b\"}\n";
  Result<PersistedIntroduction> persisted = persist(body, "intro-2024_A");
  ASSERT_TRUE(persisted.has_value()) << persisted.error().message;
  // The id mixes lower and upper case letters, digits, a hyphen and an underscore, all of which
  // are allowed in a file name.
  EXPECT_EQ(persisted->json_path, kStore / "intro-2024_A.json");
  EXPECT_EQ(persisted->qr_path, kStore / "intro-2024_A.svg");
  EXPECT_EQ(persisted->introduction, record_with_id("intro-2024_A"));
  EXPECT_EQ(fake.files.files().size(), 2u);
  EXPECT_EQ(fake.files.file(persisted->json_path), body);

  const std::string svg = fake.files.file(persisted->qr_path).value_or("");
  // The squares at the end belong to the top edge of the upper left finder pattern, which is dark
  // in every QR code, so this prefix does not depend on the body's contents. The 29 shows that
  // these 11 bytes fit in version 1.
  const std::string header =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 29 29\" width=\"768\" "
      "height=\"768\" shape-rendering=\"crispEdges\">\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      "<path d=\"M4,4h1v1h-1zM5,4h1v1h-1zM6,4h1v1h-1z";
  EXPECT_EQ(svg.substr(0, header.size()), header);
  EXPECT_TRUE(svg.ends_with("h1v1h-1z\" fill=\"black\"/>\n</svg>\n"));
  // One line feed each after the XML declaration, the svg tag, the rect, the path and the closing
  // tag; the path stays on one line however many squares it has.
  EXPECT_EQ(std::count(svg.begin(), svg.end(), '\n'), 5);
  // One square per dark module of the code of the body.
  const std::optional<QrSymbol> symbol = encode_qr_text(body);
  ASSERT_TRUE(symbol.has_value());
  int dark = 0;
  for (int y = 0; y < symbol->size(); ++y) {
    for (int x = 0; x < symbol->size(); ++x) dark += symbol->dark(x, y);
  }
  std::size_t squares = 0;
  // The searched text cannot overlap itself, so stepping on by one character still counts each
  // square once.
  for (std::size_t at = svg.find("h1v1h-1z"); at != std::string::npos;
       at = svg.find("h1v1h-1z", at + 1)) {
    ++squares;
  }
  EXPECT_EQ(squares, static_cast<std::size_t>(dark));
}

// 2331 bytes is what version 40 holds in byte mode at error correction level M, so this pins the
// level as well as the limit. A higher level would refuse the first body, and a lower one would
// accept the second.
TEST_F(IntroductionClientTest, LargestBodyGivesVersion40AndOneByteMoreIsTooLarge) {
  Result<PersistedIntroduction> largest = persist(body_of_size(2331), "intro-largest");
  ASSERT_TRUE(largest.has_value()) << largest.error().message;
  EXPECT_NE(fake.files.file(largest->qr_path).value_or("").find("viewBox=\"0 0 185 185\""),
            std::string::npos);

  Result<PersistedIntroduction> too_large = persist(body_of_size(2332), "intro-too-large");
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error(), (Error{ErrorKind::Other, "INTRODUCTION_QR_PAYLOAD_TOO_LARGE"}));
  // The JSON stays although the call reports an error, so a caller can meet a body in the store
  // that has no SVG beside it.
  EXPECT_EQ(fake.files.file(kStore / "intro-too-large.json"), body_of_size(2332));
  EXPECT_FALSE(fake.files.exists(kStore / "intro-too-large.svg"));
}

// The id is checked before the environment: "intro/1" and "lpt9" give the id error even with
// LOCALAPPDATA unset. Names Windows reserves for devices, such as NUL or COM1, are refused in
// either case, as are the empty id, dots, spaces, slashes and non-ASCII letters.
TEST_F(IntroductionClientTest, FailuresBeforeTheStoreTouchNothing) {
  struct Case {
    std::string id;
    bool local_app_data_set;
    std::string error;
  } cases[] = {
      {"intro.1", true, "INTRODUCTION_ID_NOT_FILENAME_SAFE"},
      {"intro 1", true, "INTRODUCTION_ID_NOT_FILENAME_SAFE"},
      {"intr\xc3\xb3", true, "INTRODUCTION_ID_NOT_FILENAME_SAFE"},
      {"a/b", true, "INTRODUCTION_ID_NOT_FILENAME_SAFE"},
      {"", true, "INTRODUCTION_ID_NOT_FILENAME_SAFE"},
      {"intro/1", false, "INTRODUCTION_ID_NOT_FILENAME_SAFE"},
      {"NUL", true, "INTRODUCTION_ID_NOT_FILENAME_SAFE"},
      {"con", true, "INTRODUCTION_ID_NOT_FILENAME_SAFE"},
      {"Com1", true, "INTRODUCTION_ID_NOT_FILENAME_SAFE"},
      {"lpt9", false, "INTRODUCTION_ID_NOT_FILENAME_SAFE"},
      {"intro-1", false, "LOCALAPPDATA_NOT_AVAILABLE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    FakePlatform platform;
    if (c.local_app_data_set) platform.environment.set("LOCALAPPDATA", kDataRoot.string());
    Result<PersistedIntroduction> persisted =
        persist_verified_introduction(platform.platform(), "{}", record_with_id(c.id));
    ASSERT_FALSE(persisted.has_value());
    EXPECT_EQ(persisted.error(), (Error{ErrorKind::Other, c.error}));
    // Stronger than finding no files: the file system was not called at all, not even to look
    // something up.
    EXPECT_TRUE(platform.files.calls().empty());
  }
}

// Covers each step in order: creating the folder, writing the JSON, writing the SVG. A failure at
// the SVG leaves the JSON in place, while a JSON write that breaks off after creation leaves no
// file.
TEST_F(IntroductionClientTest, FileSystemFailuresPassThroughAndLeaveWhatWasWritten) {
  const auto eio = std::make_error_code(std::errc::io_error);
  struct Case {
    std::string name;
    std::function<void(testing::FakeFileSystem&)> arrange;
    std::errc error;
    // Compared with the store's files in path order, so intro-1.json has to be listed before
    // intro-1.svg.
    std::vector<std::filesystem::path> files_after;
  } cases[] = {
      {"folder cannot be created",
       [&](auto& files) { files.inject_failure(FileOperation::CreateDirectories, eio); },
       std::errc::io_error, {}},
      {"data root is a file", [](auto& files) { files.add_file(kDataRoot / "Quorvel", ""); },
       std::errc::file_exists, {kDataRoot / "Quorvel"}},
      {"JSON file exists",
       [](auto& files) { files.add_file(kStore / "intro-1.json", "earlier"); },
       std::errc::file_exists, {kStore / "intro-1.json"}},
      {"JSON write fails after creation",
       [&](auto& files) { files.inject_failure(FileOperation::WriteNewFile, eio, ".json", true); },
       std::errc::io_error, {}},
      {"SVG file exists", [](auto& files) { files.add_file(kStore / "intro-1.svg", "earlier"); },
       std::errc::file_exists, {kStore / "intro-1.json", kStore / "intro-1.svg"}},
      {"SVG write fails",
       [&](auto& files) { files.inject_failure(FileOperation::WriteNewFile, eio, ".svg"); },
       std::errc::io_error, {kStore / "intro-1.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    platform.environment.set("LOCALAPPDATA", kDataRoot.string());
    c.arrange(platform.files);
    // Taken after `arrange`, so files planted by a case count as having existed before the call.
    const std::map<std::filesystem::path, std::string> before = platform.files.files();
    Result<PersistedIntroduction> persisted =
        persist_verified_introduction(platform.platform(), "{\"x\":1}", record_with_id("intro-1"));
    ASSERT_FALSE(persisted.has_value());
    EXPECT_EQ(persisted.error().kind, ErrorKind::Io);
    EXPECT_EQ(persisted.error().code, std::make_error_code(c.error));
    std::vector<std::filesystem::path> files_after;
    for (const auto& [path, content] : platform.files.files()) {
      files_after.push_back(path);
      // What existed before is never changed.
      if (before.contains(path)) {
        // Both output files are created as new ones. An earlier file with the same name makes the
        // call fail and keeps its contents, here "earlier".
        EXPECT_EQ(content, before.at(path));
      }
    }
    EXPECT_EQ(files_after, c.files_after);
  }
}


// The exchange with the service, on a fake HTTP client: what is sent, and what each answer leads
// to. Signed with the development authority, whose key the development build has built in.
template <typename T>
T run_task(asio::awaitable<T> task) {
  // The context belongs to this call, so the task has to finish on it alone. If it waited for
  // anything else, run() could return with `result` still empty.
  asio::io_context context;
  std::optional<T> result;
  asio::co_spawn(context, std::move(task), [&result](std::exception_ptr failure, T value) {
    // An exception thrown by the task leaves through run() into the test, where GoogleTest reports
    // it.
    if (failure) std::rethrow_exception(failure);
    result = std::move(value);
  });
  context.run();
  return std::move(*result);
}

// Follows one request through status, parsing, signature and seat check to the store. The answer
// for another seat is signed correctly and is refused only because its seat is not the one
// configured here.
TEST(IntroductionRequestTest, PostsTheSeatAndStoresOnlyAVerifiedAnswer) {
  // Other builds do not trust the development key, so even the "verified" case would fail there.
  if (!build_settings::kDevelopmentBuild) GTEST_SKIP() << "signed with the development authority";
  const testing::TestAuthority authority =
      testing::TestAuthority::from_pem_file(QUORVEL_DEVELOPMENT_KEY_FILE);
  // The answers are checked against the real clock, so they are made valid from a minute ago until
  // ten minutes ahead.
  const std::uint64_t now = *unix_now();
  const auto signed_body = [&](std::string_view seat, std::string_view id) {
    return testing::introduction_json(
        authority.signed_copy(testing::make_introduction(seat, now - 60, now + 600, id)));
  };
  std::string altered = signed_body("seat-operator-1", "intro-altered");
  // Thirteen characters replace thirteen and the JSON stays well formed, so only the signature can
  // reveal the change.
  altered.replace(altered.find("intro-altered"), 13, "intro-alterex");

  struct Case {
    const char* name;
    Result<HttpResponse> answer;
    std::optional<Error> error;  // nothing: stored; an empty message: only the kind is checked
  } cases[] = {
      {"verified", HttpResponse{200, signed_body("seat-operator-1", "intro-ok")}, std::nullopt},
      {"status outside 2xx, body trimmed", HttpResponse{503, " \tbusy now\r\n"},
       Error{ErrorKind::Other, "INTRODUCTION_HTTP_ERROR:503:busy now"}},
      {"transport failure passes unchanged", fail(ErrorKind::Http, "Couldn't connect to server"),
       Error{ErrorKind::Http, "Couldn't connect to server"}},
      {"altered after signing", HttpResponse{200, altered},
       Error{ErrorKind::Other, "INTRODUCTION_VERIFY_FAILED:InvalidSignature"}},
      {"another seat's introduction", HttpResponse{200, signed_body("seat-other", "intro-other")},
       Error{ErrorKind::Other, "INTRODUCTION_VERIFY_FAILED:SeatBindingMismatch"}},
      {"not an introduction", HttpResponse{200, "{}"}, Error{ErrorKind::Json, ""}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    fake.environment.set("LOCALAPPDATA", kDataRoot.string());
    fake.environment.set("QUORVEL_SEAT_ID", "seat-operator-1");
    fake.environment.set("QUORVEL_INTRODUCTION_SERVICE_URL", "https://127.0.0.1:8443");
    fake.http.answer = c.answer;

    Result<PersistedIntroduction> persisted =
        run_task(request_secure_introduction(fake.platform()));

    // One request in every case: neither a 503 nor a transport failure is retried.
    ASSERT_EQ(fake.http.requests.size(), 1u);
    // The fixed path is appended to the configured service address.
    EXPECT_EQ(fake.http.requests[0].url, "https://127.0.0.1:8443/v1/introduction/create");
    EXPECT_EQ(fake.http.requests[0].body, "{\"seat_id\":\"seat-operator-1\"}");
    if (c.error) {
      ASSERT_FALSE(persisted.has_value());
      EXPECT_EQ(persisted.error().kind, c.error->kind);
      if (!c.error->message.empty()) {
        EXPECT_EQ(persisted.error().message, c.error->message);
      }
      // Unlike an oversized QR code, a refused answer leaves no JSON behind, because it fails
      // before anything is stored.
      EXPECT_TRUE(fake.files.files().empty());
    } else {
      ASSERT_TRUE(persisted.has_value()) << persisted.error().message;
      // The stored file is the answer's body as sent, not the parsed record written out again.
      EXPECT_EQ(fake.files.file(kStore / "intro-ok.json"), c.answer->body);
      EXPECT_TRUE(fake.files.exists(kStore / "intro-ok.svg"));
    }
  }
}

}  // namespace
}  // namespace quorvel
