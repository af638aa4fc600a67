// The role table against the public header: every role named there is known,
// every role built in has a setter of its kind, and the public setters route
// a value of each kind to it (and refuse the others).
#include "core/roles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "vorp/easy.h"

namespace {

using vorp::core::Kind;

// The roles as the public header names them, from its text.
std::map<std::string, int> header_roles() {
  const char *dir = std::getenv("TEST_SRCDIR");
  std::ifstream in(std::string(dir ? dir : "tests") + "/../libvorp/include/vorp/easy.h");
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  std::map<std::string, int> out;
  std::regex role(R"(\b(VORPOPT_\w+) = (\d+),)");
  for (auto it = std::sregex_iterator(s.begin(), s.end(), role); it != std::sregex_iterator(); ++it)
    out[(*it)[1]] = std::stoi((*it)[2]);
  return out;
}

TEST(Roles, EveryPublicRoleIsInTheTable) {
  auto roles = header_roles();
  ASSERT_GT(roles.size(), 150u);  // the header was read
  for (const auto &[name, number] : roles) {
    const vorp::core::Role *r = vorp::core::find_role(static_cast<VorpOpt>(number));
    ASSERT_NE(r, nullptr) << name;
    if (r->built) {
      EXPECT_TRUE(vorp::core::has_setter(r->id, r->kind)) << name;
    }
  }
  EXPECT_EQ(vorp::core::all_roles().size(), roles.size());  // nothing the header lacks
}

TEST(Roles, SettersServeOnlyRolesOfTheirKind) {
  const Kind kinds[] = {Kind::kLong,        Kind::kString,     Kind::kPointer, Kind::kErrorBuffer,
                        Kind::kSlist,       Kind::kMime,       Kind::kShare,   Kind::kDataFn,
                        Kind::kSeekFn,      Kind::kProgressFn, Kind::kDebugFn, Kind::kSockoptFn,
                        Kind::kOpenSocketFn};
  for (const vorp::core::Role &r : vorp::core::all_roles()) {
    for (Kind k : kinds) {
      bool same = k == r.kind || (r.kind == Kind::kErrorBuffer && k == Kind::kPointer) ||
                  (r.kind == Kind::kPointer && k == Kind::kErrorBuffer);
      if (!same) {
        EXPECT_FALSE(vorp::core::has_setter(r.id, k)) << r.id << " kind " << int(k);
      }
    }
    // Roles not built in have no setter that could half-work.
    if (!r.built) {
      EXPECT_FALSE(vorp::core::has_setter(r.id, r.kind)) << r.id;
    }
  }
}

size_t data_cb(char *, size_t, size_t n, void *) { return n; }
int seek_cb(void *, VorpOff, int) { return 0; }
int progress_cb(void *, VorpOff, VorpOff, VorpOff, VorpOff) { return 0; }
int debug_cb(VorpEasy *, int, char *, size_t, void *) { return 0; }
int sockopt_cb(void *, int, int) { return 0; }
int opensocket_cb(void *, int, const VorpSocketRequest *) { return -1; }

// Gives role `id` an empty value of kind `k` through the public overloads.
int set_empty(VorpEasy *h, VorpOpt id, Kind k) {
  switch (k) {
    case Kind::kLong: return vorp_easy_setopt(h, id, 0L);
    case Kind::kString: return vorp_easy_setopt(h, id, static_cast<const char *>(nullptr));
    case Kind::kPointer:
    case Kind::kErrorBuffer: return vorp_easy_setopt(h, id, static_cast<void *>(nullptr));
    case Kind::kSlist: return vorp_easy_setopt(h, id, static_cast<VorpSlist *>(nullptr));
    case Kind::kMime: return vorp_easy_setopt(h, id, static_cast<VorpMime *>(nullptr));
    case Kind::kShare: return vorp_easy_setopt(h, id, static_cast<VorpShare *>(nullptr));
    case Kind::kDataFn: return vorp_easy_setopt(h, id, static_cast<VorpDataFunction>(nullptr));
    case Kind::kSeekFn: return vorp_easy_setopt(h, id, static_cast<VorpSeekFunction>(nullptr));
    case Kind::kProgressFn:
      return vorp_easy_setopt(h, id, static_cast<VorpProgressFunction>(nullptr));
    case Kind::kDebugFn: return vorp_easy_setopt(h, id, static_cast<VorpDebugFunction>(nullptr));
    case Kind::kSockoptFn:
      return vorp_easy_setopt(h, id, static_cast<VorpSockoptFunction>(nullptr));
    case Kind::kOpenSocketFn:
      return vorp_easy_setopt(h, id, static_cast<VorpOpenSocketFunction>(nullptr));
  }
  return -1;
}

TEST(Roles, PublicSettersRouteEachKind) {
  VorpEasy *h = vorp_easy_init();
  ASSERT_NE(h, nullptr);
  for (const vorp::core::Role &r : vorp::core::all_roles()) {
    // An empty value of the role's own kind is taken, built in or not; the
    // null literal finds the kind by itself.
    EXPECT_EQ(set_empty(h, r.id, r.kind), VORP_OK) << r.id;
    if (r.kind != Kind::kLong) {
      EXPECT_EQ(vorp_easy_setopt(h, r.id, nullptr), VORP_OK) << r.id;
    }
    // A value of another kind is refused.
    if (r.kind != Kind::kLong) {
      EXPECT_EQ(vorp_easy_setopt(h, r.id, 1L), VORP_BAD_FUNCTION_ARGUMENT);
    }
    if (r.kind != Kind::kString && r.kind != Kind::kErrorBuffer) {
      EXPECT_EQ(vorp_easy_setopt(h, r.id, "x"), VORP_BAD_FUNCTION_ARGUMENT) << r.id;
    }
    if (r.kind != Kind::kDataFn) {
      EXPECT_EQ(vorp_easy_setopt(h, r.id, data_cb), VORP_BAD_FUNCTION_ARGUMENT) << r.id;
    }
    if (r.kind != Kind::kSeekFn) {
      EXPECT_EQ(vorp_easy_setopt(h, r.id, seek_cb), VORP_BAD_FUNCTION_ARGUMENT) << r.id;
    }
  }
  // A callback of each kind reaches its own role.
  EXPECT_EQ(vorp_easy_setopt(h, VORPOPT_WRITE_FUNCTION, data_cb), VORP_OK);
  EXPECT_EQ(vorp_easy_setopt(h, VORPOPT_READ_FUNCTION, data_cb), VORP_OK);
  EXPECT_EQ(vorp_easy_setopt(h, VORPOPT_HEADER_FUNCTION, data_cb), VORP_OK);
  EXPECT_EQ(vorp_easy_setopt(h, VORPOPT_SEEK_FUNCTION, seek_cb), VORP_OK);
  EXPECT_EQ(vorp_easy_setopt(h, VORPOPT_PROGRESS_FUNCTION, progress_cb), VORP_OK);
  EXPECT_EQ(vorp_easy_setopt(h, VORPOPT_DEBUG_FUNCTION, debug_cb), VORP_OK);
  EXPECT_EQ(vorp_easy_setopt(h, VORPOPT_SOCKOPT_FUNCTION, sockopt_cb), VORP_OK);
  EXPECT_EQ(vorp_easy_setopt(h, VORPOPT_OPENSOCKET_FUNCTION, opensocket_cb), VORP_OK);
  vorp_easy_cleanup(h);
}

}  // namespace
