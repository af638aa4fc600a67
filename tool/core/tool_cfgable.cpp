/*
 * Creates, links and destroys the sections and URL entries of a run. Sections form a doubly linked
 * list that grows at global->last_config, and each owns a singly linked list of getout entries
 * with three cursors into it. Options claim entries through the cursors; the caller must then set
 * the matching url_set, output_set or upload_set flag, or the next call returns the same entry.
 * Allocation failure comes back as null.
 */
#include "core/tool_cfgable.h"

#include <new>

namespace {

// URL entries are numbered over the whole run, across all sections.
uint32_t next_entry_num = 0;

void free_entries(ToolConfig *config) {
  getout *node = config->url_list;
  while (node) {
    getout *next = node->next;
    delete node;
    node = next;
  }
  // These pointers refer to the list just deleted; with a stale url_last, new_getout would link
  // its node behind freed memory.
  config->url_list = nullptr;
  config->url_last = nullptr;
  config->url_cursor = nullptr;
  config->output_cursor = nullptr;
  config->upload_cursor = nullptr;
  config->current_entry = nullptr;
}

// Walks from the cursor (or the list head) over entries whose `taken` flag is
// on; appends a new entry when none is left. The found entry becomes the cursor.
template <typename Taken>
getout *next_entry(ToolConfig *config, getout *&cursor, Taken taken) {
  // For -o a -o b u1 u2 the two outputs append two entries, then the URL cursor starts at the head
  // and pairs u1 with a and u2 with b.
  getout *node = cursor ? cursor : config->url_list;
  while (node && taken(node)) node = node->next;
  if (!node) node = new_getout(config);
  if (node) cursor = node;
  return node;
}

}  // namespace

ToolConfig *config_alloc(GlobalSettings *global) {
  ToolConfig *config = new (std::nothrow) ToolConfig;
  if (!config) return nullptr;
  config->global = global;
  return config;
}

void config_free(ToolConfig *config) {
  // The walk goes backwards, so passing the last section releases the whole list, while sections
  // after the given one are left alone.
  while (config) {
    ToolConfig *prev = config->prev;
    free_entries(config);
    single_transfer_cleanup(config);
    if (config->form_root) tool_mime_free(config->form_root);
    config->form_root = config->form_current = nullptr;
    if (config->form_mime && config->form_mime_free) config->form_mime_free(config->form_mime);
    config->form_mime = nullptr;
    // Strings, lists and the body buffer go with the record.
    delete config;
    config = prev;
  }
}

getout *new_getout(ToolConfig *config) {
  getout *node = new (std::nothrow) getout;
  if (!node) return nullptr;
  node->num = next_entry_num++;
  node->use_remote_name = config->remote_name_all;
  if (config->url_last)
    config->url_last->next = node;
  else
    config->url_list = node;
  config->url_last = node;
  return node;
}

void clean_getout(ToolConfig *config) {
  if (!config) return;
  free_entries(config);
  single_transfer_cleanup(config);
}

void single_transfer_cleanup(ToolConfig *config) {
  if (!config) return;
  glob_cleanup(&config->url_glob);
  glob_cleanup(&config->upload_glob);
  config->output_template.reset();
  config->upload_name.reset();
}

getout *config_next_url_entry(ToolConfig *config) {
  return next_entry(config, config->url_cursor, [](const getout *n) { return n->url_set; });
}

getout *config_next_output_entry(ToolConfig *config) {
  return next_entry(config, config->output_cursor, [](const getout *n) { return n->output_set; });
}

getout *config_next_upload_entry(ToolConfig *config) {
  return next_entry(config, config->upload_cursor, [](const getout *n) { return n->upload_set; });
}

ToolConfig *config_add_section(GlobalSettings *global) {
  ToolConfig *config = config_alloc(global);
  // Nothing is linked yet, so a failure leaves the section list as it was.
  if (!config) return nullptr;
  ToolConfig *last = global->last_config;
  if (last) {
    last->next = config;
    config->prev = last;
  } else {
    global->first_config = config;
  }
  global->last_config = config;
  return config;
}
