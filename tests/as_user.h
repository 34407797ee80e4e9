// Runs part of a test as another user, for the cases where permissions matter: the tests run as
// root, whom every permission check lets through. Test code only.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace velkor::test {

// The unprivileged user and group "nobody".
constexpr unsigned kNobody = 65534;

// Whether this process may take on another user (it runs as root).
bool can_switch_user();

// Runs `fn` in a child process whose real, effective and saved user and group ids are `id`, with
// no supplementary groups, and returns the text `fn` returned (an escaping exception gives
// "exception: <what>"); nullopt when the child could not switch or did not end normally. Check
// the outcome in the parent: an assertion inside `fn` is lost with the child. The child runs `fn`
// right after the fork, so call this only while the test runs no other thread (a lock such a
// thread held would never be released in the child).
std::optional<std::string> run_as_user(unsigned id, const std::function<std::string()>& fn);

}  // namespace velkor::test
