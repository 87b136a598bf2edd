/*
 * Builds JSON documents on several threads, frees them on others and compares the written text, so
 * a node handed out twice or overwritten shows up as a difference. The slab count then tells
 * whether the pool was used at all, and whether nodes freed by one thread are reused by another.
 */
#include "platform/json/NodePool.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "platform/json/JSONValue.h"
#include "platform/json/JSONWriter.h"

namespace corvalis::json {
namespace {

// Row i holds its own number i, so a row overwritten by another document changes the text.
std::unique_ptr<TJSONArray> Document(int rows) {
  auto array = std::make_unique<TJSONArray>();
  for (int i = 0; i < rows; ++i) {
    auto object = std::make_unique<TJSONObject>();
    object->AddPair("n", std::make_unique<TJSONNumber>(i));
    object->AddPair("s", "text");
    array->Add(std::move(object));
  }
  return array;
}

TEST(NodePool, ValuesMayBeFreedOnAnotherThreadAndOutliveTheirThread) {
  const std::string expected = ToJSON(*Document(3000));
  for (int round = 0; round < 4; ++round) {
    std::unique_ptr<TJSONArray> built;
    std::thread([&] { built = Document(3000); }).join();  // the building thread has ended
    EXPECT_EQ(ToJSON(*built), expected);
    // Built while the ended thread's document still lives: nodes shared between the two would
    // spoil this text once that document is freed.
    auto mine = Document(3000);
    std::thread([&] { built.reset(); }).join();           // freed on a third thread
    EXPECT_EQ(ToJSON(*mine), expected);
  }
  std::vector<std::thread> threads;
  std::vector<std::string> texts(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Each thread writes only its own element of a vector sized beforehand, so no lock is
      // needed.
      for (int i = 0; i < 20; ++i) texts[t] = ToJSON(*Document(500));
    });
  for (auto& thread : threads) thread.join();
  for (const std::string& text : texts) EXPECT_EQ(text, ToJSON(*Document(500)));
}

TEST(NodePool, SanitizerBuildsBypassThePool) {
  Document(1);
#ifdef CORVALIS_POOL_BYPASSED
  EXPECT_EQ(NodeSlabCount(), 0u) << "a sanitizer build took nodes from the pool's slabs";
#else
  EXPECT_GT(NodeSlabCount(), 0u);
#endif
}

TEST(NodePool, NodesFreedOnOneThreadServeTheNextWhileTheFirstLives) {
  Document(1);  // the pool has taken a slab by now, unless it is bypassed
  if (NodeSlabCount() == 0) GTEST_SKIP() << "pool bypassed";
  std::promise<void> freed, done;
  std::thread first([&] {
    Document(20000).reset();  // a whole document built and freed here
    freed.set_value();
    done.get_future().wait();  // this thread lives on, as a request thread does
  });
  freed.get_future().wait();
  // Read while the first thread still waits, so its exit cannot be what released the nodes.
  const std::size_t before = NodeSlabCount();
  std::thread([] { Document(20000); }).join();
  const std::size_t grown = NodeSlabCount() - before;
  // Must come before the join: the first thread waits for it.
  done.set_value();
  first.join();
  EXPECT_LE(grown, 4u) << "the second thread took new slabs instead of the first thread's free nodes";
}

}  // namespace
}  // namespace corvalis::json
