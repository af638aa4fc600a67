// Shell completion scripts for vorp, from the option model.
#pragma once

#include <cstdio>

#include "option_model.h"

void write_bash_completion(FILE *out, const DocModel &model);
void write_zsh_completion(FILE *out, const DocModel &model);
void write_fish_completion(FILE *out, const DocModel &model);
