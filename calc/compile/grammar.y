/* The calculator language: an LALR(1) grammar whose actions emit the
   intermediate code. Actions that must act before the next token is read
   (the end of a unit, quit, warranty, limits) sit in states that reduce
   without lookahead. */

%code requires {
#include "compile/codegen.h"
struct int_pair {
  int a;
  int b;
};
}

%{
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compile/codegen.h"
#include "compile/scanner.h"
#include "exec/execute.h"
#include "main/front.h"
#include "util/storage.h"

int yylex();
void yyerror(const char *message);

// The parser stack starts at 200 entries and may double up to 10000.
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000

namespace {

void void_check(int flags, const char *what) {
  if (flags & EXPR_VOID) report_error("void expression%s", what);
}

int combine(int left, int right) { return (left | right) & ~EXPR_PARENS; }

void binary_op(char op, int left, int right) {
  if ((left | right) & EXPR_VOID) report_error("void expression with %c", op);
  emit(std::string_view(&op, 1));
}

const char *relop_code(const char *text) {
  if (std::strcmp(text, "==") == 0) return "=";
  if (std::strcmp(text, "!=") == 0) return "#";
  if (std::strcmp(text, "<") == 0) return "<";
  if (std::strcmp(text, "<=") == 0) return "{";
  if (std::strcmp(text, ">") == 0) return ">";
  return "}";
}

void load_lvalue(int number) {
  if (number < 0) {
    emitf("L%d:", -number);
  } else {
    emitf("l%d:", number);
  }
}

void quit_now() {
  if (opt_compile) std::fputc('\n', stdout);
  std::exit(0);
}

}  // namespace
%}

%union {
  int num;
  char *text;
  list_cell *list;
  int_pair pair;
}

%token TOK_EOL TOK_AND TOK_OR TOK_NOT
%token <text> TOK_STRING TOK_NAME TOK_NUMBER TOK_RELOP
%token <num> TOK_ASSIGN TOK_INCDEC
%token TOK_DEFINE TOK_BREAK TOK_QUIT TOK_LENGTH TOK_RETURN TOK_FOR TOK_IF TOK_WHILE
%token TOK_SQRT TOK_SCALE TOK_IBASE TOK_OBASE TOK_AUTO TOK_ELSE TOK_READ TOK_RANDOM
%token TOK_HALT TOK_LAST TOK_VOID TOK_HISTORY TOK_WARRANTY TOK_CONTINUE TOK_PRINT
%token TOK_LIMITS

%left TOK_OR
%left TOK_AND
%nonassoc TOK_NOT
%left TOK_RELOP
%right TOK_ASSIGN
%left '+' '-'
%left '*' '/' '%'
%right '^'
%nonassoc TOK_UMINUS
%nonassoc TOK_INCDEC

%type <num> expression optional_expression return_value lvalue void_marker
%type <list> parameter_part auto_part name_list argument_part arguments

%destructor { std::free($$); } <text>
%destructor { free_list($$); } <list>

/* The dangling else, and newlines right after a function's opening brace
   (two ways), resolve by shifting. */
%expect 3

%%

whole_input
  : %empty { print_banner(); }
  | whole_input top_item
  ;

top_item
  : line_statements TOK_EOL { run_pending(); }
  | function_definition { run_pending(); }
  | error TOK_EOL { reset_codegen(); yyerrok; }
  ;

optional_newline
  : %empty
  | TOK_EOL { report_nonstandard("newline not allowed"); }
  ;

line_statements
  : %empty
  | guarded_statement
  | line_statements ';' guarded_statement
  | line_statements ';'
  ;

block_statements
  : %empty
  | guarded_statement
  | block_statements TOK_EOL
  | block_statements TOK_EOL guarded_statement
  | block_statements ';'
  | block_statements ';' statement
  ;

guarded_statement
  : statement
  | error statement
  ;

statement
  : TOK_WARRANTY { print_warranty(); }
  | TOK_LIMITS { print_limits(); }
  | expression {
      if ($1 & EXPR_COMPARISON) report_nonstandard("comparison in expression");
      emit(($1 & EXPR_VALUE) ? "W" : "p");
    }
  | TOK_STRING { emit("w"); emit($1); std::free($1); }
  | TOK_BREAK {
      if (break_target == 0) {
        report_error("Break outside a for/while");
      } else {
        emitf("J%d:", break_target);
      }
    }
  | TOK_CONTINUE {
      report_nonstandard("Continue statement");
      if (continue_target == 0) {
        report_error("Continue outside a for");
      } else {
        emitf("J%d:", continue_target);
      }
    }
  | TOK_QUIT { quit_now(); }
  | TOK_HALT { emit("h"); }
  | TOK_RETURN return_value {
      if ($2 < 0) {
        emit("0");
        if (defining_function == -1) report_error("Return outside of a function.");
      } else {
        if ($2 & EXPR_COMPARISON) report_nonstandard("comparison in return expression");
        if (!($2 & EXPR_PARENS)) report_nonstandard("return expression requires parenthesis");
        if ($2 & EXPR_VOID) report_error("return requires non-void expression");
        if (defining_function == -1) {
          report_error("Return outside of a function.");
        } else if (defining_void) {
          report_error("Return expression in a void function.");
        }
      }
      emit("R");
    }
  | TOK_FOR <num>{
      $$ = break_target;
      break_target = next_label();
    }
    '(' optional_expression ';' <num>{
      if ($4 & EXPR_COMPARISON) report_nonstandard("Comparison in first for expression");
      if ($4 & EXPR_VOID) report_error("first expression is void");
      if (!($4 & EXPR_EMPTY)) emit("p");
      $$ = next_label();
      emitf("N%d:", $$);
    }
    optional_expression ';' <pair>{
      if ($7 & EXPR_VOID) report_error("second expression is void");
      if ($7 & EXPR_EMPTY) emit("1");
      $$.a = next_label();
      emitf("B%d:J%d:", $$.a, break_target);
      $$.b = continue_target;
      continue_target = next_label();
      emitf("N%d:", continue_target);
    }
    optional_expression ')' {
      if ($10 & EXPR_COMPARISON) report_nonstandard("Comparison in third for expression");
      if ($10 & EXPR_VOID) report_error("third expression is void");
      if ($10 & EXPR_EMPTY) {
        emitf("J%d:N%d:", $6, $9.a);
      } else {
        emitf("pJ%d:N%d:", $6, $9.a);
      }
    }
    optional_newline statement {
      emitf("J%d:N%d:", continue_target, break_target);
      continue_target = $9.b;
      break_target = $2;
    }
  | TOK_IF '(' expression ')' <num>{
      void_check($3, "");
      $$ = false_target;
      false_target = next_label();
      emitf("Z%d:", false_target);
    }
    optional_newline statement else_part {
      emitf("N%d:", false_target);
      false_target = $5;
    }
  | TOK_WHILE <num>{
      $$ = continue_target;
      continue_target = next_label();
      emitf("N%d:", continue_target);
    }
    '(' expression ')' <num>{
      void_check($4, "");
      $$ = break_target;
      break_target = next_label();
      emitf("Z%d:", break_target);
    }
    optional_newline statement {
      emitf("J%d:N%d:", continue_target, break_target);
      continue_target = $2;
      break_target = $6;
    }
  | '{' block_statements '}'
  | TOK_PRINT { report_nonstandard("print statement"); } print_items
  ;

print_items
  : print_item
  | print_item ',' print_items
  ;

print_item
  : TOK_STRING { emit("O"); emit($1); std::free($1); }
  | expression { void_check($1, " in print"); emit("P"); }
  ;

else_part
  : %empty
  | TOK_ELSE {
      report_nonstandard("else clause in if statement");
      int end = next_label();
      emitf("J%d:N%d:", end, false_target);
      false_target = end;
    }
    optional_newline statement
  ;

function_definition
  : TOK_DEFINE void_marker TOK_NAME '(' parameter_part ')' optional_newline '{'
    body_newlines auto_part <num>{
      begin_function($3, $2 != 0, $5, $10);
      // Owned by the header now; error recovery must not release them again.
      $3 = nullptr;
      $5 = nullptr;
      $10 = nullptr;
      $$ = label_counter;
      label_counter = 1;
    }
    block_statements '}' {
      emit("0R]");
      label_counter = $11;
      defining_function = -1;
      defining_void = false;
    }
  ;

void_marker
  : %empty { $$ = 0; }
  | TOK_VOID { $$ = 1; }
  ;

parameter_part
  : %empty { $$ = nullptr; }
  | name_list
  ;

auto_part
  : %empty { $$ = nullptr; }
  | TOK_AUTO name_list TOK_EOL { $$ = $2; }
  | TOK_AUTO name_list ';' { $$ = $2; }
  ;

name_list
  : TOK_NAME { $$ = make_cell(lookup($1, NAME_VARIABLE), false, nullptr); std::free($1); }
  | TOK_NAME '[' ']' { $$ = make_cell(lookup($1, NAME_ARRAY), false, nullptr); std::free($1); }
  | '*' TOK_NAME '[' ']' {
      $$ = make_cell(lookup($2, NAME_ARRAY), true, nullptr);
      std::free($2);
      report_nonstandard("Call by variable arrays");
    }
  | '&' TOK_NAME '[' ']' {
      $$ = make_cell(lookup($2, NAME_ARRAY), true, nullptr);
      std::free($2);
      report_nonstandard("Call by variable arrays");
    }
  | name_list ',' TOK_NAME {
      $$ = make_cell(lookup($3, NAME_VARIABLE), false, $1);
      std::free($3);
    }
  | name_list ',' TOK_NAME '[' ']' {
      $$ = make_cell(lookup($3, NAME_ARRAY), false, $1);
      std::free($3);
    }
  | name_list ',' '*' TOK_NAME '[' ']' {
      $$ = make_cell(lookup($4, NAME_ARRAY), true, $1);
      std::free($4);
      report_nonstandard("Call by variable arrays");
    }
  | name_list ',' '&' TOK_NAME '[' ']' {
      $$ = make_cell(lookup($4, NAME_ARRAY), true, $1);
      std::free($4);
      report_nonstandard("Call by variable arrays");
    }
  ;

argument_part
  : %empty { $$ = nullptr; }
  | arguments
  ;

arguments
  : expression {
      if ($1 & EXPR_COMPARISON) report_nonstandard("comparison in argument");
      if ($1 & EXPR_VOID) report_error("void argument");
      $$ = make_cell(0, false, nullptr);
    }
  | TOK_NAME '[' ']' {
      emitf("K%d:", -lookup($1, NAME_ARRAY));
      std::free($1);
      $$ = make_cell(1, false, nullptr);
    }
  | arguments ',' expression {
      if ($3 & EXPR_COMPARISON) report_nonstandard("comparison in argument");
      if ($3 & EXPR_VOID) report_error("void argument");
      $$ = make_cell(0, false, $1);
    }
  | arguments ',' TOK_NAME '[' ']' {
      emitf("K%d:", -lookup($3, NAME_ARRAY));
      std::free($3);
      $$ = make_cell(1, false, $1);
    }
  ;

optional_expression
  : %empty {
      report_nonstandard("Missing expression in for statement");
      $$ = EXPR_EMPTY;
    }
  | expression
  ;

return_value
  : %empty { $$ = -1; }
  | expression
  ;

expression
  : lvalue TOK_ASSIGN <num>{
      if ($2 != '=') {
        if ($1 < 0) {
          emitf("DL%d:", -$1);
        } else {
          emitf("l%d:", $1);
        }
      }
    }
    expression {
      if ($4 & EXPR_VOID) report_error("Assignment of a void expression");
      if ($2 != '=') {
        char op = static_cast<char>($2);
        emit(std::string_view(&op, 1));
      }
      if ($1 < 0) {
        emitf("S%d:", -$1);
      } else {
        emitf("s%d:", $1);
      }
      $$ = 0;
    }
  | expression TOK_AND <num>{
      report_nonstandard("&& operator");
      $$ = next_label();
      emitf("DZ%d:p", $$);
    }
    expression {
      void_check($1 | $4, " with &&");
      emitf("DZ%d:p1N%d:", $3, $3);
      $$ = combine($1, $4);
    }
  | expression TOK_OR <num>{
      report_nonstandard("|| operator");
      $$ = next_label();
      emitf("B%d:", $$);
    }
    expression {
      void_check($1 | $4, " with ||");
      int end = next_label();
      emitf("B%d:0J%d:N%d:1N%d:", $3, end, $3, end);
      $$ = combine($1, $4);
    }
  | TOK_NOT expression {
      void_check($2, " with !");
      report_nonstandard("! operator");
      emit("!");
      $$ = $2 & ~EXPR_PARENS;
    }
  | expression TOK_RELOP expression {
      void_check($1 | $3, " with comparison");
      emit(relop_code($2));
      std::free($2);
      $$ = EXPR_VALUE | EXPR_COMPARISON;
    }
  | expression '+' expression { binary_op('+', $1, $3); $$ = combine($1, $3); }
  | expression '-' expression { binary_op('-', $1, $3); $$ = combine($1, $3); }
  | expression '*' expression { binary_op('*', $1, $3); $$ = combine($1, $3); }
  | expression '/' expression { binary_op('/', $1, $3); $$ = combine($1, $3); }
  | expression '%' expression { binary_op('%', $1, $3); $$ = combine($1, $3); }
  | expression '^' expression { binary_op('^', $1, $3); $$ = combine($1, $3); }
  | '-' expression %prec TOK_UMINUS {
      void_check($2, " with unary -");
      emit("n");
      $$ = $2 & ~EXPR_PARENS;
    }
  | lvalue { load_lvalue($1); $$ = EXPR_VALUE; }
  | TOK_NUMBER {
      if (std::strcmp($1, "0") == 0) {
        emit("0");
      } else if (std::strcmp($1, "1") == 0) {
        emit("1");
      } else {
        emit("K");
        emit($1);
        emit(":");
      }
      std::free($1);
      $$ = EXPR_VALUE;
    }
  | '(' expression ')' {
      void_check($2, " in parenthesis");
      $$ = $2 | EXPR_VALUE | EXPR_PARENS;
    }
  | TOK_NAME '(' argument_part ')' {
      int number = lookup($1, NAME_FUNCTION);
      std::free($1);
      $$ = function_at(number).is_void ? EXPR_VOID : EXPR_VALUE;
      if ($3 == nullptr) {
        emitf("C%d:", number);
      } else {
        std::string kinds;
        for (const list_cell *cell = $3; cell != nullptr; cell = cell->next) {
          kinds.push_back(cell->number ? '1' : '0');
        }
        free_list($3);
        std::string call = "C";  // appended: "C" + string trips g++ 12 -Wrestrict at -O3
        call += std::to_string(number);
        call += ',';
        call += kinds;
        call += ':';
        emit(call);
      }
    }
  | TOK_INCDEC lvalue {
      if ($2 < 0) {
        emitf($1 == '+' ? "DA%d:L%d:" : "DM%d:L%d:", -$2, -$2);
      } else {
        emitf($1 == '+' ? "i%d:l%d:" : "d%d:l%d:", $2, $2);
      }
      $$ = EXPR_VALUE;
    }
  | lvalue TOK_INCDEC {
      if ($1 < 0) {
        emitf("DL%d:x", -$1);
        emitf($2 == '+' ? "A%d:" : "M%d:", -$1);
      } else {
        emitf("l%d:", $1);
        emitf($2 == '+' ? "i%d:" : "d%d:", $1);
      }
      $$ = EXPR_VALUE;
    }
  | TOK_LENGTH '(' expression ')' { void_check($3, " in length()"); emit("cL"); $$ = EXPR_VALUE; }
  | TOK_SQRT '(' expression ')' { void_check($3, " in sqrt()"); emit("cR"); $$ = EXPR_VALUE; }
  | TOK_SCALE '(' expression ')' { void_check($3, " in scale()"); emit("cS"); $$ = EXPR_VALUE; }
  | TOK_READ '(' ')' { report_nonstandard("read function"); emit("cI"); $$ = EXPR_VALUE; }
  | TOK_RANDOM '(' ')' { report_nonstandard("random function"); emit("cX"); $$ = EXPR_VALUE; }
  ;

lvalue
  : TOK_NAME { $$ = lookup($1, NAME_VARIABLE); std::free($1); }
  | TOK_NAME '[' expression ']' {
      void_check($3, " as subscript");
      if ($3 & EXPR_COMPARISON) report_nonstandard("comparison in subscript");
      $$ = lookup($1, NAME_ARRAY);
      std::free($1);
    }
  | TOK_IBASE { $$ = 0; }
  | TOK_OBASE { $$ = 1; }
  | TOK_SCALE { $$ = 2; }
  | TOK_HISTORY { report_nonstandard("History variable"); $$ = 3; }
  | TOK_LAST { report_nonstandard("Last variable"); $$ = 4; }
  ;

body_newlines
  : %empty { report_nonstandard("End of line required"); }
  | TOK_EOL
  | body_newlines TOK_EOL { report_nonstandard("Too many end of lines"); }
  ;

%%

// Whether a token came after the last newline: the end of all input ends
// that line as a newline would.
static bool line_open = false;

int yylex() {
  TokenValue value;
  int token = main_scanner().next(&value);
  if (token == 0 && line_open) token = TOK_EOL;
  line_open = token != 0 && token != TOK_EOL;
  if (value.text != nullptr) {
    yylval.text = value.text;
  } else {
    yylval.num = value.ch;
  }
  return token;
}

void yyerror(const char *message) { report_error("%s", message); }

int compile_all() {
  // A previous run may have stopped inside a definition or an if.
  line_open = false;
  defining_function = -1;
  defining_void = false;
  false_target = 0;
  return yyparse();
}
