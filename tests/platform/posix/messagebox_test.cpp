// Message boxes on a host without windows: "caption: text" and a line feed
// on standard error, in UTF-8, written a piece at a time.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"
#include "tests/support/testdir.h"

namespace {

// What MessageBoxW wrote to standard error.
std::string BoxOutput(const std::u16string& caption, const std::u16string& text) {
  TestDir dir;
  const int saved = dup(STDERR_FILENO);
  const int file = open(dir.Path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, STDERR_FILENO);
  close(file);
  const int result = MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK);
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_EQ(result, IDOK);
  return dir.ReadFile("err");
}

}  // namespace

// Text longer than a piece, and a surrogate pair wherever the pieces meet:
// the pair stays whole, one character.
TEST(MessageBox, TextInPiecesKeepsItsCharacters) {
  for (const std::size_t before : {std::size_t{62}, std::size_t{63}, std::size_t{64}, std::size_t{127}}) {
    const std::u16string text = std::u16string(before, u'a') + u"\U0001F600" + u"\u00e9b";
    EXPECT_EQ(BoxOutput(u"Error", text), "Error: " + std::string(before, 'a') +
                                             "\xF0\x9F\x98\x80\xC3\xA9"
                                             "b\n")
        << before;
  }
  // The first and the last pair (U+10000, U+10FFFF) where the pieces meet.
  EXPECT_EQ(BoxOutput(u"Error", std::u16string(63, u'a') + u"\U00010000"),
            "Error: " + std::string(63, 'a') + "\xF0\x90\x80\x80\n");
  EXPECT_EQ(BoxOutput(u"Error", std::u16string(63, u'a') + u"\U0010FFFF"),
            "Error: " + std::string(63, 'a') + "\xF4\x8F\xBF\xBF\n");
}

// With standard error closed the box has nowhere to go: it is dismissed at
// once all the same, never waited on.
TEST(MessageBox, ClosedStandardErrorIsNoObstacle) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(STDERR_FILENO);
    alarm(10);  // a box that never returns ends the child instead
    _exit(MessageBoxW(nullptr, u"text", u"caption", MB_OK) == IDOK ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
