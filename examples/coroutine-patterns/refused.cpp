// Each function below writes a lambda with captures in the expression that
// co_awaits it: g++ before 13 destroys those captures twice, so the kit's
// entry points must not compile there (CMakeLists.txt checks that all five
// are refused). Other compilers take them.
#include <memory>
#include <string>

#include "kit/concurrency/OXTaskSequencer.h"
#include "kit/execution/OXExecuteWithRetry.h"
#include "platform/async/Isolated.h"
#include "platform/async/TaskGroup.h"

namespace {

template <class N>
ox::Task<N> length(std::shared_ptr<std::string> text) {
    co_return static_cast<N>(text->size());
}

// Each is refused on its own; their results differ so that g++ reports every one.
ox::Task<int> refused1(std::shared_ptr<ox::OXTaskSequencer> sequencer, std::shared_ptr<std::string> text) {
    co_return co_await sequencer->execute([text] { return length<int>(text); });
}
ox::Task<int> refused2(std::shared_ptr<std::string> text) {
    co_return co_await ox::withContinuation<int>([text](ox::Continuation<int> c) { c.resume(int(text->size())); });
}
ox::Task<long> refused3(std::shared_ptr<std::string> text) {
    co_return co_await ox::withTaskGroup<int>([text](ox::TaskGroup<int>&) { return length<long>(text); });
}
ox::Task<double> refused4(const ox::Isolated& isolated, std::shared_ptr<std::string> text) {
    co_return co_await isolated.run([text] { return double(text->size()); });
}
ox::Task<unsigned> refused5(std::shared_ptr<std::string> text) {
    co_return co_await ox::ox_executeWithRetry(1, 0.0, 1.0, nullptr, [text] { return length<unsigned>(text); });
}

}  // namespace

int main() {
    auto text = std::make_shared<std::string>("x");
    ox::Isolated isolated("refused");
    auto t1 = refused1(ox::OXTaskSequencer::make(), text);
    auto t2 = refused2(text);
    auto t3 = refused3(text);
    auto t4 = refused4(isolated, text);
    auto t5 = refused5(text);
    return 0;
}
