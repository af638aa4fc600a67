// The OPTIONS section of vorp(1), and the whole page from its template.
#pragma once

#include <cstdio>
#include <string>

#include "option_model.h"

void write_man_options(FILE *out, const DocModel &model);
void write_man_protocols(FILE *out, const DocModel &model);
void write_man_categories(FILE *out, const DocModel &model);
// Copies the template, replacing the marker lines ".\" @OPTIONS@",
// ".\" @PROTOCOLS@" and ".\" @CATEGORIES@" and every "@VERSION@".
// Returns 0, or 1 when the template cannot be read.
int write_man_page(FILE *out, const char *template_path, const DocModel &model,
                   const std::string &version);
