// Readers of action-record members by JSON kind, shared by the importer's
// statement generators and its fallback SQL generators: a member of another
// kind than expected reads as absent (empty text, no list, no object, false).
#pragma once

#include "base/json/members.h"

namespace drovan::runner::importer {

using json::FlagOf;
using json::ListOf;
using json::MemberOf;
using json::ObjectOf;
using json::TextOf;

}  // namespace drovan::runner::importer
