/*
 * Checks how option sections are created, chained, filled with URL entries and released. The
 * helpers add URLs and outputs in the order a command line would give them, and pairs() flattens
 * the resulting list into strings, so a test can compare the whole pairing at once. Sections holds
 * the global record that the sections point back to and frees the chain from global.last_config,
 * which therefore has to stay on the final section.
 */
#include "core/tool_cfgable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A run's worth of sections, released as a whole chain the way the entry
// function does it.
struct Sections {
  // Each section stores the address of this member, so a Sections object must stay where it was
  // built; a copy would hold sections that point at the original.
  GlobalSettings global;
  Sections() { global.first_config = global.last_config = config_alloc(&global); }
  ~Sections() { config_free(global.last_config); }
  // Follows last_config, so after config_add_section it returns the new section. Tests that still
  // need an earlier one keep their own pointer.
  ToolConfig *cfg() { return global.last_config; }
};

// Fills the next entry that still lacks a URL, which may be one that an earlier output or upload
// created. A failed ASSERT leaves only this helper, not the calling test.
void add_url(ToolConfig *c, const char *url) {
  getout *e = config_next_url_entry(c);
  ASSERT_NE(e, nullptr);
  e->url = url;
  e->url_set = true;
}

void add_output(ToolConfig *c, const char *name) {
  getout *e = config_next_output_entry(c);
  ASSERT_NE(e, nullptr);
  e->outfile = name;
  e->output_set = true;
  // A new entry takes this flag from remote_name_all of its section; an explicit file name has to
  // switch it off.
  e->use_remote_name = false;
}

// Lists entries in order as "url=outfile". "(none)" marks a field that was never set, which an
// empty string would not show.
std::vector<std::string> pairs(ToolConfig *c) {
  std::vector<std::string> out;
  for (getout *e = c->url_list; e; e = e->next)
    out.push_back(e->url.value_or("(none)") + "=" + e->outfile.value_or("(none)"));
  return out;
}

}  // namespace

// The section is not linked into global here, so it is released directly and must work as a chain
// of one.
TEST(ConfigRecords, NewSectionDefaults) {
  GlobalSettings global;
  ToolConfig *c = config_alloc(&global);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->global, &global);
  EXPECT_EQ(c->max_redirs, 50);
  EXPECT_EQ(c->happy_eyeballs_timeout_ms, 200);
  EXPECT_EQ(c->clobber_mode, 0);
  EXPECT_EQ(c->upload_flags, 0x10);
  EXPECT_EQ(c->proxy_type, PROXY_HTTP);
  EXPECT_EQ(c->http_request, HTTPREQ_UNSET);
  EXPECT_TRUE(c->ftp_skip_pasv_ip && c->tcp_nodelay);
  EXPECT_TRUE(c->epsv && c->eprt && c->buffer && c->sessionid && c->keepalive && c->alpn);
  EXPECT_FALSE(c->fail || c->location || c->remote_name_all || c->json || c->insecure);
  EXPECT_EQ(c->post_data.limit, 0x7fffffffu);
  EXPECT_EQ(c->post_data.data, nullptr);
  EXPECT_FALSE(c->user_agent.has_value());
  EXPECT_TRUE(c->header.empty());
  EXPECT_EQ(c->url_list, nullptr);
  EXPECT_EQ(c->prev, nullptr);
  EXPECT_EQ(c->next, nullptr);
  config_free(c);

  EXPECT_TRUE(global.styled_output);
  EXPECT_TRUE(global.progress_meter);
  EXPECT_FALSE(global.show_error || global.silent || global.parallel);
  EXPECT_EQ(global.parallel_max, 50);
  EXPECT_EQ(global.trace_type, 0);
}

TEST(ConfigRecords, EntryNumbersRunAcrossSections) {
  Sections run;
  getout *a = new_getout(run.cfg());
  getout *b = new_getout(run.cfg());
  ToolConfig *second = config_add_section(&run.global);
  ASSERT_NE(second, nullptr);
  second->remote_name_all = true;
  getout *c = new_getout(second);
  ASSERT_TRUE(a && b && c);
  // Numbers are compared with the first entry's, so the test does not depend on where counting
  // starts.
  EXPECT_EQ(b->num, a->num + 1);
  EXPECT_EQ(c->num, a->num + 2);
  EXPECT_FALSE(a->use_remote_name);
  EXPECT_TRUE(c->use_remote_name);  // from --remote-name-all of its section
  EXPECT_EQ(run.global.first_config->url_list, a);
  EXPECT_EQ(run.global.first_config->url_last, b);
  EXPECT_EQ(second->url_list, c);
}

TEST(ConfigRecords, OutputsPairWithUrlsByPosition) {
  {
    Sections run;  // -o a -o b URL1 URL2
    add_output(run.cfg(), "a");
    add_output(run.cfg(), "b");
    add_url(run.cfg(), "URL1");
    add_url(run.cfg(), "URL2");
    EXPECT_EQ(pairs(run.cfg()), (std::vector<std::string>{"URL1=a", "URL2=b"}));
  }
  {
    Sections run;  // URL1 URL2 -o a
    add_url(run.cfg(), "URL1");
    add_url(run.cfg(), "URL2");
    add_output(run.cfg(), "a");
    EXPECT_EQ(pairs(run.cfg()), (std::vector<std::string>{"URL1=a", "URL2=(none)"}));
  }
  {
    Sections run;  // URL1 -o a -o b URL2 URL3
    add_url(run.cfg(), "URL1");
    add_output(run.cfg(), "a");
    // URL1 already has output "a", so this creates a second entry without a URL. URL2 then
    // completes that entry, and URL3 gets one of its own.
    add_output(run.cfg(), "b");
    add_url(run.cfg(), "URL2");
    add_url(run.cfg(), "URL3");
    EXPECT_EQ(pairs(run.cfg()), (std::vector<std::string>{"URL1=a", "URL2=b", "URL3=(none)"}));
  }
}

TEST(ConfigRecords, UploadCursorIsIndependent) {
  Sections run;  // -T "" URL1 -T up URL2
  getout *first = config_next_upload_entry(run.cfg());
  first->upload_set = true;
  // An upload without a file still uses up its entry, so the next upload request has to yield a
  // new one. URL1 joins this first entry because URLs advance separately from uploads.
  first->no_upload = true;
  add_url(run.cfg(), "URL1");
  getout *second = config_next_upload_entry(run.cfg());
  second->upload_set = true;
  second->infile = "up";
  add_url(run.cfg(), "URL2");
  ASSERT_EQ(run.cfg()->url_list, first);
  ASSERT_EQ(first->next, second);
  EXPECT_TRUE(first->no_upload);
  EXPECT_FALSE(first->infile.has_value());
  EXPECT_EQ(second->url, "URL2");
  EXPECT_EQ(second->infile, "up");
}

TEST(ConfigRecords, CleanGetoutEmptiesTheList) {
  Sections run;
  add_url(run.cfg(), "URL1");
  add_output(run.cfg(), "a");
  run.cfg()->output_template = "x#1";
  run.cfg()->upload_name = "u";
  clean_getout(run.cfg());
  EXPECT_EQ(run.cfg()->url_list, nullptr);
  EXPECT_EQ(run.cfg()->url_last, nullptr);
  EXPECT_FALSE(run.cfg()->output_template.has_value());
  EXPECT_FALSE(run.cfg()->upload_name.has_value());
  // New entries after a clean start a fresh list.
  add_url(run.cfg(), "URL2");
  EXPECT_EQ(pairs(run.cfg()), (std::vector<std::string>{"URL2=(none)"}));
  // A null section must be accepted; returning at all is the check.
  single_transfer_cleanup(nullptr);
}

TEST(ConfigRecords, ChainIsLinkedAndReleasedFromTheLast) {
  // Under the sanitizers a leak or double free anywhere in the chain fails.
  Sections run;
  // Kept because cfg() will return the third section once the chain has grown.
  ToolConfig *first = run.cfg();
  add_url(first, "URL1");
  first->location = true;
  // The first and third sections own a buffer, list entries and strings while the second stays
  // empty, so the release at scope exit meets both kinds.
  vorpx_dyn_add(&first->post_data, "a=b");
  ToolConfig *second = config_add_section(&run.global);
  ToolConfig *third = config_add_section(&run.global);
  add_url(third, "URL3");
  third->header.push_back("X: y");
  EXPECT_EQ(run.global.first_config, first);
  EXPECT_EQ(run.global.last_config, third);
  EXPECT_EQ(first->next, second);
  EXPECT_EQ(second->prev, first);
  EXPECT_EQ(third->prev, second);
  EXPECT_FALSE(second->location);  // nothing is inherited
  EXPECT_EQ(second->global, &run.global);
}
