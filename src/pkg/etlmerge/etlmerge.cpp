/*
 * Merges a locally edited node list into a base record and returns a new JSON value, leaving the
 * base untouched. MergeETLActions indexes the base's actions by id, replaces malformed dataset ids
 * of input nodes, then lays each local node over its base twin through MergeNodeFields. The merged
 * list follows the local order, so base nodes without a local counterpart drop out. Random bytes
 * for new ids come from one replaceable source shared by the whole process.
 */
#include "pkg/etlmerge/etlmerge.h"

#include "base/crypto/crypto.h"

#include "base/json/members.h"

namespace drovan::pkg::etlmerge {

namespace {

Error SystemRandom(unsigned char* buf, size_t n) {
  if (Error e = crypto::RandomBytes(buf, n)) return Error::New("读取安全随机数失败: " + e.Text());
  return {};
}

RandomSource& Source() {
  static RandomSource* s = new RandomSource(SystemRandom);
  return *s;
}

// A uniform integer in [0, n) for n <= 256: bytes at or above the largest
// multiple of n are drawn again, so no value is favoured.
Result<int> Uniform(int n) {
  // For n = 36 the limit is 256 - 4 = 252, so bytes 252 to 255 are redrawn and each remainder
  // stems from exactly 7 byte values.
  const int limit = 256 - 256 % n;
  while (true) {
    unsigned char b;
    if (Error e = Source()(&b, 1)) return e;
    if (b < limit) return b % n;
  }
}

bool IsNonEmptyText(const json::Value* v) { return v && v->is_string() && !v->get_ref<const std::string&>().empty(); }

}  // namespace

// An empty function restores the system source, since calling an empty std::function would throw.
void SetRandomSourceForTest(RandomSource source) { Source() = source ? std::move(source) : RandomSource(SystemRandom); }

bool IsValidDatasetID(const std::string& id) {
  if (id.size() != 24) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

Result<std::string> GenerateDatasetID() {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string id;
  for (int i = 0; i < 24; i++) {
    Result<int> r = Uniform(36);
    if (!r.ok()) return r.error();
    id += kAlphabet[*r];
  }
  // A leading digit is replaced by a new draw from a to z, which keeps the 26 letters equally
  // likely in first place.
  if (id[0] >= '0' && id[0] <= '9') {
    Result<int> r = Uniform(26);
    if (!r.ok()) return r.error();
    id[0] = static_cast<char>('a' + *r);
  }
  return id;
}

std::map<std::string, const json::Value*> indexActionsById(const json::Value& list) {
  // The map points into `list`, so the list must stay alive and unchanged while the index is used.
  std::map<std::string, const json::Value*> out;
  if (!list.is_array()) return out;
  for (const auto& el : list) {
    const json::Value* id = json::MemberOf(el, "id");
    if (IsNonEmptyText(id)) out[id->get<std::string>()] = &el;
  }
  return out;
}

// Holds only when the base node really has the member; otherwise the local value is taken over
// like any other.
bool shouldPreserveBaseField(const json::Value& baseNode, const std::string& name) {
  if (name != "cascadeUpdateEnabled") return false;
  const json::Value* type = json::MemberOf(baseNode, "type");
  return type && type->is_string() && *type == "INPUT_DATASET" && baseNode.contains(name);
}

json::Value MergeNodeFields(const json::Value& baseNode, const json::Value& localNode) {
  json::Value out = baseNode.is_object() ? baseNode : json::Value::object();
  if (!localNode.is_object()) return out;
  for (auto it = localNode.begin(); it != localNode.end(); ++it) {
    if (shouldPreserveBaseField(baseNode, it.key())) continue;
    // A local null never overwrites: base {"a":1} with local {"a":null,"b":null} gives
    // {"a":1,"b":null}.
    if (!it.value().is_null()) {
      out[it.key()] = it.value();
    } else if (!out.contains(it.key())) {
      out[it.key()] = nullptr;
    }
  }
  return out;
}

Result<json::Value> MergeETLActions(const json::Value& base, json::Value& local) {
  json::Value result = base.is_object() ? base : json::Value::object();
  const json::Value* desc = json::MemberOf(local, "description");
  if (IsNonEmptyText(desc)) result["description"] = *desc;

  const json::Value* actions = json::MemberOf(base, "actions");
  std::map<std::string, const json::Value*> index;
  if (actions) index = indexActionsById(*actions);

  if (!local.is_object()) return result;
  auto meta = local.find("meta");
  // Without a non-empty local list the base's own actions stay in the result instead of being
  // emptied.
  if (meta == local.end() || !meta->is_array() || meta->empty()) return result;

  json::Value merged = json::Value::array();
  for (json::Value& node : *meta) {
    if (!node.is_object()) {
      merged.push_back(node);
      continue;
    }
    const json::Value* type = json::MemberOf(node, "type");
    const json::Value* dsId = json::MemberOf(node, "inputDsId");
    if (type && *type == "INPUT_DATASET" && IsNonEmptyText(dsId) && !IsValidDatasetID(dsId->get<std::string>())) {
      Result<std::string> fresh = GenerateDatasetID();
      // Nodes handled before a failure keep their new ids in `local`.
      if (!fresh.ok()) return fresh.error();
      // Set before the merge, so the merged node and `local` carry the same id.
      node["inputDsId"] = *fresh;
    }
    const json::Value* id = json::MemberOf(node, "id");
    auto twin = IsNonEmptyText(id) ? index.find(id->get<std::string>()) : index.end();
    merged.push_back(twin != index.end() ? MergeNodeFields(*twin->second, node) : node);
  }
  result["actions"] = std::move(merged);
  return result;
}

}  // namespace drovan::pkg::etlmerge
