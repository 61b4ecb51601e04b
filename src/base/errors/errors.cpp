/*
 * Builds immutable error nodes and answers questions about the chains they form. The constructors
 * store a cause only when it is non-empty, so no node holds an empty cause, and copies of an Error
 * share one node. Is relies on that sharing, since it compares node addresses and not texts.
 */
#include "base/errors/errors.h"

namespace drovan {

namespace {
// Text() returns a reference, so the empty error needs a string that outlives the call.
const std::string kEmpty;
}

Error Error::New(std::string text) {
  return Error(std::make_shared<const Node>(Node{std::move(text), {}, nullptr}));
}

Error Error::WithCause(std::string text, Error cause) {
  std::vector<Error> causes;
  if (cause) causes.push_back(std::move(cause));
  return Error(std::make_shared<const Node>(Node{std::move(text), std::move(causes), nullptr}));
}

Error Error::Wrap(const std::string& description, Error cause) {
  if (!cause) return New(description);
  std::string text = description + ": " + cause.Text();
  return WithCause(std::move(text), std::move(cause));
}

Error Error::WithDetail(std::string text, std::shared_ptr<const ErrorDetail> detail, Error cause) {
  std::vector<Error> causes;
  if (cause) causes.push_back(std::move(cause));
  return Error(std::make_shared<const Node>(Node{std::move(text), std::move(causes), std::move(detail)}));
}

Error Error::Join(const std::vector<Error>& errors) {
  std::vector<Error> causes;
  std::string text;
  for (const Error& e : errors) {
    if (!e) continue;
    if (!causes.empty()) text += "\n";
    text += e.Text();
    causes.push_back(e);
  }
  if (causes.empty()) return {};
  // A lone error is handed back as it is, with its own node and detail and no extra level.
  if (causes.size() == 1) return causes[0];
  return Error(std::make_shared<const Node>(Node{std::move(text), std::move(causes), nullptr}));
}

const std::string& Error::Text() const { return node_ ? node_->text : kEmpty; }

Error Error::Cause() const {
  if (!node_ || node_->causes.empty()) return {};
  return node_->causes.front();
}

bool Error::Is(const Error& target) const {
  // An empty target matches the empty error and nothing else.
  if (!target) return !node_;
  const Node* want = target.node_.get();
  return Visit([&](const Node& n) { return &n == want; });
}

}  // namespace drovan
