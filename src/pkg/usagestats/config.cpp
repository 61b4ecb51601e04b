/*
 * Loads the JSON configuration file, keeps the usage-statistics id and session in it up to date,
 * and writes it back. loadConfig parses the content twice over: json::Parse checks it and feeds
 * the typed fields, while SplitMembers keeps the source text of the top-level members in cfg.raw.
 * saveUsageStats replaces the "usage_stats" text in that map and writes the whole map, so members
 * this code does not know survive. ensureUsageStatsState expects a configuration that loadConfig
 * has filled; saving one with an empty raw map would write a file holding nothing but
 * "usage_stats".
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/fsutil/fsutil.h"
#include "base/json/json.h"
#include "base/text/fserror.h"
#include "base/text/strings.h"
#include "pkg/kestrumconfig/kestrumconfig.h"
#include "pkg/usagestats/internal.h"

namespace drovan::pkg::usagestats {

namespace {

// ---- Raw JSON text of members, re-indented as Go's encoder does. ----

bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && IsJSONSpace(s[i])) ++i;
  return i;
}

// s[i] is the opening quote; the result is the index behind the closing one. A backslash takes the
// next character with it, so in "a\"b" the inner quote does not end the string and the result is
// 6. Text without a closing quote gives s.size().
size_t SkipString(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// s[i] starts a value of a document that is known to be valid JSON.
size_t SkipValue(std::string_view s, size_t i) {
  if (s[i] == '"') return SkipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    // One counter serves both bracket kinds because valid JSON pairs them correctly. Strings are
    // skipped whole, so a bracket inside one is not counted. For {"a":[1]} the depth goes 1, 2, 1,
    // 0 and the result is 9, just behind the last brace.
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        i = SkipString(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return s.size();
  }
  while (i < s.size() && !IsJSONSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  // A number, true, false or null ends at the first blank, comma or closing bracket, which is left
  // for the caller.
  return i;
}

// The members of a valid JSON object text; a repeated name keeps its last value.
Result<std::map<std::string, std::string>> SplitMembers(std::string_view s) {
  // The map sorts by name, so a file written from it has its top-level members in that order and
  // not in the order they were read.
  std::map<std::string, std::string> members;
  size_t i = SkipSpace(s, 0);
  if (i >= s.size() || s[i] != '{') return Error::New("not a JSON object");
  i = SkipSpace(s, i + 1);
  while (i < s.size() && s[i] != '}') {
    size_t key_end = SkipString(s, i);
    Result<json::Value> key = json::Parse(s.substr(i, key_end - i));
    if (!key.ok() || !key->is_string()) return Error::New("bad member name");
    i = SkipSpace(s, key_end);
    if (i >= s.size() || s[i] != ':') return Error::New("missing ':'");
    i = SkipSpace(s, i + 1);
    size_t value_end = SkipValue(s, i);
    // The value is kept as source text, so a number such as 1.50 or one too large for a typed
    // field is written back digit for digit.
    members[key->get<std::string>()] = std::string(s.substr(i, value_end - i));
    i = SkipSpace(s, value_end);
    if (i < s.size() && s[i] == ',') i = SkipSpace(s, i + 1);
  }
  return members;
}

void NewLine(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

// Appends a valid JSON value with two blanks per level, "<", ">", "&",
// U+2028 and U+2029 inside strings escaped; everything else (member order,
// number texts, existing escapes) stays as it was.
void AppendIndented(std::string& out, std::string_view v, int depth) {
  // The line break is held back until an element follows, which keeps empty containers on one
  // line. {"a":[]} at depth 1 becomes "{", a line with four blanks and "a": [], then a line with
  // two blanks and "}".
  bool open = false;  // just after "{" or "[": indent before the first element
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (IsJSONSpace(c)) continue;
    if (open && c != '}' && c != ']') {
      open = false;
      NewLine(out, ++depth);
    }
    switch (c) {
      case '"': {
        size_t end = SkipString(v, i);
        for (size_t j = i; j < end; ++j) {
          unsigned char b = static_cast<unsigned char>(v[j]);
          if (b == '\\') {
            out.append(v.substr(j, 2));
            ++j;
          } else if (b == '<' || b == '>' || b == '&') {
            out += b == '<' ? "\\u003c" : b == '>' ? "\\u003e"
                                                   : "\\u0026";
          } else if (b == 0xE2 && j + 2 < end && static_cast<unsigned char>(v[j + 1]) == 0x80 &&
                     (static_cast<unsigned char>(v[j + 2]) & 0xFE) == 0xA8) {
            // U+2028 is E2 80 A8 and U+2029 is E2 80 A9 in UTF-8. The mask drops the last bit, so
            // one comparison covers both and the third byte picks the escape.
            out += (static_cast<unsigned char>(v[j + 2]) == 0xA8) ? "\\u2028" : "\\u2029";
            j += 2;
          } else {
            out += static_cast<char>(b);
          }
        }
        // The loop's own ++i then lands on the character behind the closing quote.
        i = end - 1;
        break;
      }
      case '{':
      case '[':
        out += c;
        open = true;
        break;
      case '}':
      case ']':
        if (open) {
          open = false;
        } else {
          // Takes back the level that was added before the first element; an empty container never
          // added one.
          NewLine(out, --depth);
        }
        out += c;
        break;
      case ',':
        out += c;
        NewLine(out, depth);
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
}

// Members sit at depth 1, and their values start from that depth too, so nested elements begin at
// four blanks. Names are quoted afresh because the map holds them decoded.
std::string EncodeMembers(const std::map<std::string, std::string>& raw) {
  if (raw.empty()) return "{}";
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : raw) {
    if (!first) out += ',';
    first = false;
    NewLine(out, 1);
    json::AppendQuoted(out, name);
    out += ": ";
    AppendIndented(out, value, 1);
  }
  out += "\n}";
  return out;
}

// ---- Typed reading. ----

const char* TypeName(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::string: return "string";
    case json::Value::value_t::boolean: return "bool";
    case json::Value::value_t::array: return "array";
    case json::Value::value_t::object: return "object";
    case json::Value::value_t::null: return "null";
    default: return "number";
  }
}

// Gives, for instance, "cannot unmarshal number into field profiles.dev.name of type string".
Error TypeError(const json::Value& v, const std::string& field, const char* want) {
  return Error::New(std::string("cannot unmarshal ") + TypeName(v) + " into field " + field + " of type " + want);
}

// A missing or null member leaves `out` as it was, so the field's default stands. An empty Error
// means success, here and in the other readers.
Error ReadString(const json::Value& obj, const char* key, const std::string& where, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return TypeError(*it, where + "." + key, "string");
  out = it->get<std::string>();
  return {};
}

Error ReadBool(const json::Value& obj, const char* key, const std::string& where, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_boolean()) return TypeError(*it, where + "." + key, "bool");
  out = it->get<bool>();
  return {};
}

Error ReadInt64(const json::Value& obj, const char* key, const std::string& where, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (it->is_number_unsigned()) {
    // The parser stores non-negative integers as unsigned. Without this limit 9223372036854775808
    // would turn into a negative number.
    if (it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return TypeError(*it, where + "." + key, "int64");
    out = static_cast<int64_t>(it->get<uint64_t>());
    return {};
  }
  // Fractions and exponent forms are refused, even 1.0; negative integers get through to the line
  // below.
  if (!it->is_number_integer()) return TypeError(*it, where + "." + key, "int64");
  out = it->get<int64_t>();
  return {};
}

// Stops at the first member of a wrong type, with `cfg` filled up to that point; loadConfig then
// returns the error and drops `cfg`. Unknown members are ignored here.
Error ReadTyped(const json::Value& doc, configFile& cfg) {
  if (doc.is_null()) return {};
  if (auto it = doc.find("profiles"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) return TypeError(*it, "profiles", "object");
    for (const auto& [name, p] : it->items()) {
      profileConfig pc;
      std::string where = "profiles." + name;
      // A null profile is still entered under its name, with default fields.
      if (!p.is_null()) {
        if (!p.is_object()) return TypeError(p, where, "object");
        const std::pair<const char*, std::string*> texts[] = {
            {"name", &pc.Name},
            {"base_url", &pc.BaseURL},
            {"domain", &pc.Domain},
            {"login_id", &pc.LoginID},
            {"auth_method", &pc.AuthMethod},
            {"usage_stats_trial_account_masked", &pc.UsageStatsTrialAccountMasked},
            {"usage_stats_user_name", &pc.UsageStatsUserName},
        };
        for (const auto& [key, field] : texts)
          if (Error e = ReadString(p, key, where, *field)) return e;
        if (Error e = ReadBool(p, "is_default", where, pc.IsDefault)) return e;
      }
      cfg.Profiles[name] = std::move(pc);
    }
  }
  if (auto it = doc.find("usage_stats"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) return TypeError(*it, "usage_stats", "object");
    usageStatsConfig& u = cfg.UsageStats;
    if (Error e = ReadString(*it, "anonymous_id", "usage_stats", u.AnonymousID)) return e;
    if (Error e = ReadInt64(*it, "session_id", "usage_stats", u.SessionID)) return e;
    if (Error e = ReadInt64(*it, "session_updated_at", "usage_stats", u.SessionUpdatedAt)) return e;
  }
  return {};
}

// ---- Writing. ----

// Follows symbolic links of the last element to the file they lead to
// (which need not exist yet).
Result<std::string> ResolveLinks(std::string path) {
  // The limit ends a cycle such as a -> b -> a, which would otherwise be followed forever.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      // Nothing exists at this path yet, so it is where a new file belongs, also when a link led
      // here.
      if (errno == ENOENT) return path;
      return text::PathError("lstat", path, errno);
    }
    if (!S_ISLNK(st.st_mode)) return path;
    // Some file systems report a link size of 0; PATH_MAX is used then.
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return text::PathError("readlink", path, errno);
    // readlink adds no terminating zero, so the length has to come from `n`.
    std::string target(buf.data(), static_cast<size_t>(n));
    if (!target.empty() && target[0] != '/') {
      size_t slash = path.rfind('/');
      // A relative target counts from the link's own directory: "/home/u/c.json" pointing to
      // "dot/c.json" leads to "/home/u/dot/c.json".
      target = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
    }
    path = target;
  }
  return Error::New("too many levels of symbolic links: " + path);
}

// Writes the file whole: a temporary file in the same directory, with the
// old file's mode (0600 for a new file), renamed over the old one.
Error WriteFileReplacing(const std::string& path, const std::string& data) {
  // Without this step the rename would replace a symbolic link itself and leave the file behind it
  // unchanged.
  Result<std::string> target = ResolveLinks(path);
  if (!target.ok()) return target.error();
  struct stat old;
  bool exists = stat(target->c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return text::PathError("stat", *target, errno);
  if (exists && !S_ISREG(old.st_mode)) return Error::New("write " + *target + ": not a regular file");

  size_t slash = target->rfind('/');
  std::string dir = slash == std::string::npos ? "" : target->substr(0, slash + 1);
  std::string base = slash == std::string::npos ? *target : target->substr(slash + 1);
  // The temporary file shares the target's directory because rename cannot cross file systems.
  // mkostemp overwrites the X's in `tmp`, so later uses of `tmp` see the real name.
  std::string tmp = dir + "." + base + ".tmp-XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return text::PathError("open", tmp, errno);

  auto fail = [&](const std::string& op) {
    // The error is built first, since close and unlink may change errno.
    Error e = text::PathError(op, tmp, errno);
    close(fd);
    unlink(tmp.c_str());
    return e;
  };
  // write may take fewer bytes than offered or be interrupted by a signal; the loop resumes at
  // `done`.
  for (size_t done = 0; done < data.size();) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    done += static_cast<size_t>(n);
  }
  // The mask keeps the permission bits and drops the file type. fchmod sets the mode exactly, as
  // the umask does not apply to it.
  mode_t mode = exists ? (old.st_mode & 07777) : 0600;
  if (fchmod(fd, mode) != 0) return fail("chmod");
  if (exists && (old.st_uid != geteuid() || old.st_gid != getegid())) {
    // Keep the owner where the system lets us (it does for root).
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
    }
  }
  // The data is forced to disk before the rename, so that after a crash the name does not lead to
  // a file whose content was never stored.
  if (fsync(fd) != 0) return fail("sync");
  if (close(fd) != 0) {
    // `fail` is not used from here on because it would close the descriptor a second time.
    Error e = text::PathError("close", tmp, errno);
    unlink(tmp.c_str());
    return e;
  }
  // The switch is atomic: a reader opens either the old file or the complete new one. If it fails,
  // the old file is untouched.
  if (rename(tmp.c_str(), target->c_str()) != 0) {
    Error e = text::LinkError("rename", tmp, *target, errno);
    unlink(tmp.c_str());
    return e;
  }
  return {};
}

Error defaultRandom(unsigned char* out, size_t n) { return crypto::RandomBytes(out, n); }

int64_t systemNow() { return static_cast<int64_t>(::time(nullptr)); }

std::string configEnv(std::string_view name) { return Getenv(std::string(name).c_str()); }

}  // namespace

// Both hooks are looked up at the time of use, so a replacement takes effect from the next call.
NowFunc nowHook = systemNow;
RandomFunc randomHook = defaultRandom;

std::string ConfigDir() { return kestrumconfig::ConfigDir(configEnv); }

std::string ConfigFilePath() { return kestrumconfig::ConfigFilePath(configEnv); }

Result<configFile> loadConfig() {
  std::string path = ConfigFilePath();
  if (path.empty()) return Error::New("read config: no configuration directory");
  configFile cfg;
  Result<std::string> read = fsutil::ReadFile(path);
  if (!read.ok()) {
    // A file that does not exist yet counts as an empty configuration; other read errors are
    // reported.
    if (text::IsNotExist(read.error())) return cfg;
    return Error::Wrap("read config", read.error());
  }
  const std::string& content = *read;

  Result<json::Value> doc = json::Parse(content);
  if (!doc.ok()) return Error::Wrap("parse config object", doc.error());
  if (!doc->is_null()) {
    if (!doc->is_object()) {
      return Error::New(std::string("parse config object: cannot unmarshal ") + TypeName(*doc) + " into an object");
    }
    // SplitMembers does not check syntax thoroughly, so it has to come after json::Parse has
    // accepted the same text.
    Result<std::map<std::string, std::string>> members = SplitMembers(content);
    if (!members.ok()) return Error::Wrap("parse config object", members.error());
    cfg.raw = std::move(*members);
  }
  if (Error e = ReadTyped(*doc, cfg)) return Error::Wrap("parse config", e);
  return cfg;
}

std::string selectedProfileName(const configFile& cfg, std::string_view name) {
  // kestrumconfig makes the choice; the lambda tells it which profiles are marked as default.
  return kestrumconfig::SelectedProfileName(cfg.Profiles, name, [](const profileConfig& p) { return p.IsDefault; });
}

usageState ensureUsageStatsState(configFile& cfg) {
  usageStatsConfig& u = cfg.UsageStats;
  bool changed = false;
  // An id of blanks counts as missing and is replaced. If no random bytes can be had, the function
  // returns an empty state and saves nothing.
  if (text::TrimSpace(u.AnonymousID).empty()) {
    Result<std::string> id = randomID();
    if (!id.ok()) return {};
    u.AnonymousID = *id;
    changed = true;
  }
  int64_t now = nowHook();
  // A session lasts while updates are at most 1800 seconds apart, and its id is its start time.
  // Last updated at 1000, it goes on at 2800, while a call at 2801 starts session 2801.
  if (u.SessionID <= 0 || u.SessionUpdatedAt <= 0 || now - u.SessionUpdatedAt > 1800) {
    u.SessionID = now;
    changed = true;
  }
  // Further calls within the same second change nothing and so do not write the file again.
  if (u.SessionUpdatedAt != now) {
    u.SessionUpdatedAt = now;
    changed = true;
  }
  // A failed save yields an empty state, so the caller is not given an id or session that did not
  // reach the file.
  if (changed && saveUsageStats(cfg)) return {};
  return {u.AnonymousID, u.SessionID, true};
}

// Empty and zero fields are left out. The other members come from cfg.raw as loaded, so changes
// made to cfg.Profiles are not written by this function.
Error saveUsageStats(configFile& cfg) {
  const usageStatsConfig& u = cfg.UsageStats;
  json::OrderedValue state = json::OrderedValue::object();
  if (!u.AnonymousID.empty()) state["anonymous_id"] = u.AnonymousID;
  if (u.SessionID != 0) state["session_id"] = u.SessionID;
  if (u.SessionUpdatedAt != 0) state["session_updated_at"] = u.SessionUpdatedAt;
  cfg.raw["usage_stats"] = json::Marshal(state);

  std::string text = EncodeMembers(cfg.raw);
  std::string dir = ConfigDir();
  if (dir.empty()) return Error::New("no configuration directory");
  // The directory has to exist before the write, which creates its temporary file there.
  if (Error e = fsutil::MkdirAll(dir, 0700)) return e;
  return WriteFileReplacing(ConfigFilePath(), text);
}

// Sixteen random bytes give 32 lowercase hex digits; the buffer is read only after the hook has
// succeeded.
Result<std::string> randomID() {
  unsigned char bytes[16];
  if (Error e = randomHook(bytes, sizeof bytes)) return e;
  return crypto::HexLower(bytes, sizeof bytes);
}

}  // namespace drovan::pkg::usagestats
