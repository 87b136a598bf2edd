#include "platform/memory/NodePool.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include <memory>
#include <string>

namespace corvalis::memory {
namespace {

// A document's worth of nodes of a few sizes, each holding its own number: a stand-in for
// a JSON document or a table's rows, which are what the pool serves.
class TNodes {
public:
  explicit TNodes(int count) {
    for (int i = 0; i < count; ++i) {
      const std::size_t size = kSizes[static_cast<std::size_t>(i) % 3];
      auto* node = static_cast<int*>(AllocateNode(size));
      for (std::size_t k = 0; k < size / sizeof(int); ++k) node[k] = i;
      FNodes.push_back(node);
    }
  }
  ~TNodes() {
    for (std::size_t i = 0; i < FNodes.size(); ++i) FreeNode(FNodes[i], kSizes[i % 3]);
  }
  // The nodes' contents, summarised: equal for equal documents unless a node was overwritten.
  std::string Text() const {
    std::string text;
    for (std::size_t i = 0; i < FNodes.size(); ++i) {
      long sum = 0;
      for (std::size_t k = 0; k < kSizes[i % 3] / sizeof(int); ++k) sum += FNodes[i][k];
      text += std::to_string(sum) + ",";
    }
    return text;
  }

private:
  static constexpr std::size_t kSizes[] = {24, 48, 96};
  std::vector<int*> FNodes;
};

std::unique_ptr<TNodes> Document(int count) { return std::make_unique<TNodes>(count); }
std::string ToJSON(const TNodes& nodes) { return nodes.Text(); }

TEST(NodePool, ValuesMayBeFreedOnAnotherThreadAndOutliveTheirThread) {
  const std::string expected = ToJSON(*Document(3000));
  for (int round = 0; round < 4; ++round) {
    std::unique_ptr<TNodes> built;
    std::thread([&] { built = Document(3000); }).join();  // the building thread has ended
    EXPECT_EQ(ToJSON(*built), expected);
    auto mine = Document(3000);
    std::thread([&] { built.reset(); }).join();  // freed on a third thread
    EXPECT_EQ(ToJSON(*mine), expected);
  }
  std::vector<std::thread> threads;
  std::vector<std::string> texts(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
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
  const std::size_t before = NodeSlabCount();
  std::thread([] { Document(20000); }).join();
  const std::size_t grown = NodeSlabCount() - before;
  done.set_value();
  first.join();
  EXPECT_LE(grown, 4u) << "the second thread took new slabs instead of the first thread's free nodes";
}

}  // namespace
}  // namespace corvalis::memory
