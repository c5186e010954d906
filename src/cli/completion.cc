/*
 * Builds the scripts that `tarvolk completion bash|zsh|fish` prints. completables() turns the
 * command table into one record per command, with the flags asked of the handlers; bashScript,
 * zshScript and fishScript each render those records as shell functions and append a fixed block
 * of shell logic. The two halves meet by name only: the logic calls the generated functions and
 * reads the variables they set, so a rename has to be made on both sides. Category and task names
 * are fixed when the script is written, while application names and quarantine runs are fetched by
 * running tarvolk at completion time.
 */
#include "cli/completion.h"

#include <iostream>

#include "maintenance/maintenance.h"
#include "platform/places.h"
#include "util/strings.h"

namespace tarvolk::cli {

namespace {

// The string values of the key `key` (an awk variable) in the indented JSON
// that tarvolk prints, one a line, escapes undone: the "name" of each
// application of `tarvolk apps --json`, the "run" of each quarantine run of
// `tarvolk restore --json`. A value that holds a control character is left
// out (it could not be one line), as are repeats.
constexpr std::string_view kJsonNamesAwk =
    R"AWK(function hex(s,  i, n) {
  n = 0
  for (i = 1; i <= 4; i++) n = n * 16 + index("0123456789abcdef", tolower(substr(s, i, 1))) - 1
  return n
}
$0 ~ "^ *\"" key "\": \"" {
  s = $0; sub("^ *\"" key "\": \"", "", s); sub(/",?$/, "", s); out = ""; bad = 0
  while ((i = index(s, "\\")) > 0) {
    c = substr(s, i + 1, 1); out = out substr(s, 1, i - 1)
    if (c == "u") {
      n = hex(substr(s, i + 2, 4)); s = substr(s, i + 6)
      if (n < 32 || n > 126) bad = 1; else out = out sprintf("%c", n)
    } else {
      if (c != "\"" && c != "\\" && c != "/") bad = 1
      out = out c; s = substr(s, i + 2)
    }
  }
  out = out s
  if (!bad && !seen[out]++) print out
})AWK";

// The search goes on after the text just put in, not at its start, so a `to` that contains `from`
// is not replaced again: shQuote puts '\'' for ' and would otherwise never end. `from` must not be
// empty, since an empty string is found at every position and the loop would not stop.
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// A single-quoted word for bash and zsh.
std::string shQuote(std::string_view s) {
  // A backslash is plain text between these quotes, but a quote cannot stand there: it closes the
  // word, is written as \' and opens the word again. So it's becomes 'it'\''s'.
  return "'" + replaceAll(std::string(s), "'", "'\\''") + "'";
}

// A single-quoted word for fish, where \ and ' are escaped inside quotes.
std::string fishQuote(std::string_view s) {
  // Backslashes are doubled before quotes are escaped; in the other order the backslash put before
  // a quote would be doubled too, and the quote would close the word. So a\b'c becomes 'a\\b\'c'.
  return "'" + replaceAll(replaceAll(std::string(s), "\\", "\\\\"), "'", "\\'") + "'";
}

// No words give an empty string. The test looks at `out` and not at a position, so an empty word
// at the front gets no separator after it; a word that must count even when empty is quoted first,
// as the fish help texts are.
std::string joined(const std::vector<std::string>& words, std::string_view sep = " ") {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : std::string(sep)) + w;
  return out;
}

// One command as the scripts see it.
struct Completable {
  // Points into the static table of Commands(), so it stays valid when the record is moved.
  const Command* cmd;
  // The fish script writes names and help texts as two lists made from this one, which is what
  // pairs them by position.
  std::vector<FlagInfo> flags;
  std::vector<std::string> patterns;  // the name and the aliases
  // Kept without dashes: the shell code strips one or two from the typed word before it looks
  // here.
  std::vector<std::string> valued;    // the flags that take a value
  std::string operand;                // "none", "folder", "application", "filter", "shell", "run"
  // Flags are read among the operands too (restore), not only before them.
  bool anywhere = false;
};

// Reading the flags goes through each handler, completion's own included, so cmdCompletion is
// probed while it is itself running.
std::vector<Completable> completables() {
  std::vector<Completable> out;
  for (const auto& c : Commands()) {
    Completable s{&c, CommandFlags(c), {std::string(c.name)}, {}, "none"};
    for (auto a : c.aliases) s.patterns.emplace_back(a);
    for (const auto& f : s.flags) {
      // A flag without a type is a switch. The word after a typed flag is its value, and the
      // scripts have to skip it, or they would count it as the first argument and stop offering
      // flags.
      if (!f.type.empty()) s.valued.push_back(f.name);
    }
    // OperandWord is empty for kNone, so the word "none" set above is kept: the scripts compare
    // with it to decide whether an empty word is offered the flags.
    if (c.operand != Operand::kNone) s.operand = OperandWord(c.operand);
    // Of the table's entries only restore has this operand. IgnoredNote exempts it by the same
    // test.
    s.anywhere = c.operand == Operand::kRun;
    out.push_back(std::move(s));
  }
  return out;
}

// The categories and tasks of the layout in use: a Linux desktop is offered
// neither iOS backups nor Spotlight.
std::vector<std::string> categoryNames() {
  std::vector<std::string> out;
  // The names end up as bare words: bash splits its list at spaces, and zsh and fish take each one
  // as an argument. A name must therefore hold no space and no character special to a shell.
  for (auto c : platform::ScanCategories()) out.emplace_back(c);
  return out;
}

// Task names are written into the scripts in the same way as the categories, so the same limits on
// their characters apply.
std::vector<std::string> taskNames() {
  std::vector<std::string> out;
  for (const auto& t : maintenance::Tasks()) out.push_back(t.Name);
  return out;
}

// Every flag name whose value completes as something, with what.
std::vector<std::pair<std::string, FlagValues>> valueFlags(const std::vector<Completable>& all) {
  std::vector<std::pair<std::string, FlagValues>> out;
  for (const auto& s : all) {
    for (const auto& f : s.flags) {
      FlagValues v = ValuesOf(f.name);
      // The name alone is not enough, since a switch of that name takes no value. Typed flags of
      // kind kOther get no branch either; the scripts still know from `valued` that a value
      // follows, and offer nothing for it.
      if (v == FlagValues::kOther || f.type.empty()) continue;
      bool known = false;
      // Several commands may share a flag, as scan and clean do with --cat. One branch serves them
      // all, because the kind depends on the name only.
      for (const auto& [name, kind] : out) known = known || name == f.name;
      if (!known) out.emplace_back(f.name, v);
    }
  }
  return out;
}

// Both lines are shell comments, and only the start of `install` gets a #, so it has to be a
// single line. TARVOLK_VERSION must be a string literal to join its neighbours.
std::string header(std::string_view shell, std::string_view install) {
  return "# " + std::string(shell) +
         " completion for tarvolk " TARVOLK_VERSION ", written by `tarvolk completion " +
         std::string(shell) +
         "` from the program's own command and flag tables.\n"
         "# " +
         std::string(install) + "\n";
}

// --- bash ---

constexpr std::string_view kBashLogic = R"SH(
# The folders below the word being completed, quoted by readline.
_tarvolk_dirs() {
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -d -- "$cur")
}

# A comma-separated list: completes the piece after the last comma.
_tarvolk_list() {
  local prefix= piece=$cur w
  if [[ $cur == *,* ]]; then
    prefix=${cur%,*},
    piece=${cur##*,}
  fi
  for w in $1; do
    [[ $w == "$piece"* ]] && COMPREPLY+=("$prefix$w")
  done
  compopt -o nospace 2>/dev/null
}

# Files and folders below the word being completed.
_tarvolk_paths() {
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

# The values of key $1 in the JSON of `tarvolk $2 --json` (application
# names, quarantine runs), quoted for the command line unless a quote is
# already open.
_tarvolk_names() {
  local word=$cur open= name
  case $word in \"* | \'*) open=1 word=${word:1} ;; esac
  word=${word//\\/}
  while IFS= read -r name; do
    [[ $name == "$word"* ]] || continue
    if [[ $open ]]; then
      COMPREPLY+=("$name")
    else
      COMPREPLY+=("$(printf '%q' "$name")")
    fi
  done < <("${COMP_WORDS[0]}" "$2" --json 2>/dev/null | awk -v key="$1" "$_tarvolk_awk")
}

_tarvolk() {
  local cur=${COMP_WORDS[COMP_CWORD]} cword=$COMP_CWORD
  COMPREPLY=()
  if ((cword == 1)); then
    COMPREPLY=($(compgen -W "$_tarvolk_commands" -- "$cur"))
    return 0
  fi
  local flags= valued= operand=none anywhere=0 kind=
  _tarvolk_spec "${COMP_WORDS[1]}"
  # The words before the cursor: flags and their values up to the first
  # argument (later words are not read as flags, but for a command that
  # reads them anywhere). bash splits --flag=value into three words at "=".
  local i=2 w name expect= args=0 ended=0
  while ((i < cword)); do
    w=${COMP_WORDS[i]}
    if ((ended || (args && !anywhere))); then
      args=$((args + 1))
    elif [[ $w == -- ]]; then
      ended=1
    elif [[ $w == -?* ]]; then
      name=${w#-}
      name=${name#-}
      if [[ ${COMP_WORDS[i + 1]} == = ]]; then
        if ((i + 2 >= cword)); then expect=$name; break; fi
        i=$((i + 2))
      elif [[ $valued == *" $name "* ]]; then
        if ((i + 1 == cword)); then expect=$name; break; fi
        i=$((i + 1))
      fi
    else
      args=$((args + 1))
    fi
    i=$((i + 1))
  done
  [[ $cur == = ]] && cur=
  if [[ $expect ]]; then
    _tarvolk_values "$expect"
    case $kind in
      categories) _tarvolk_list "$_tarvolk_categories" ;;
      tasks) _tarvolk_list "$_tarvolk_tasks" ;;
      folder) _tarvolk_dirs ;;
    esac
    return 0
  fi
  ((args && !anywhere)) && return 0
  if ((!ended)) && [[ $cur == -* || ($cur == "" && ($operand == none || $operand == filter)) ]]; then
    [[ $cur == -[!-]* ]] && flags=${flags//--/-}
    COMPREPLY=($(compgen -W "$flags" -- "$cur"))
    return 0
  fi
  # A word that starts like a path completes as one.
  case $operand:$cur in
    folder:* | application:[/~.]*) _tarvolk_dirs ;;
    run:[/~.]*) _tarvolk_paths ;;
    application:*) _tarvolk_names name apps ;;
    run:*) if ((args)); then _tarvolk_paths; else _tarvolk_names run restore; fi ;;
    shell:*) COMPREPLY=($(compgen -W 'bash zsh fish' -- "$cur")) ;;
  esac
  return 0
}
complete -F _tarvolk tarvolk
)SH";

// Writes the data, then two generated functions, then kBashLogic, whose last line registers
// _tarvolk. That function declares flags, valued, operand, anywhere and kind as locals before it
// calls the generated ones; bash lets a called function set its caller's locals, so they are
// assigned here without `local`.
std::string bashScript() {
  auto all = completables();
  std::vector<std::string> names;
  // Only the names are offered. An alias is still recognised by _tarvolk_spec once it is typed.
  for (const auto& s : all) names.emplace_back(s.cmd->name);
  std::string out =
      header("bash",
             "Load it with: source <(tarvolk completion bash); installed, it lives in "
             "share/bash-completion/completions/tarvolk.");
  out += "\n_tarvolk_commands=" + shQuote(joined(names)) + "\n";
  out += "_tarvolk_categories=" + shQuote(joined(categoryNames())) + "\n";
  out += "_tarvolk_tasks=" + shQuote(joined(taskNames())) + "\n";
  out += "_tarvolk_awk=" + shQuote(kJsonNamesAwk) + "\n";
  out += "\n# The flags of command $1, those that take a value, and its operand.\n";
  out += "_tarvolk_spec() {\n  case $1 in\n";
  for (const auto& s : all) {
    std::vector<std::string> flags;
    // The dashes belong to the word here, since compgen compares whole words; when a single dash
    // has been typed, the logic shortens each -- in the list.
    for (const auto& f : s.flags) flags.push_back("--" + f.name);
    // For version the pattern reads version | --version | -v. The spaces around the `valued` list
    // let the logic look for a whole word: in ' cat min-size ' it finds ' cat ' but not ' size '.
    // With the cursor on the word after `tarvolk scan --cat`, the loop finds cat there, sees that
    // its value is the current word, and completes categories.
    out += "    " + joined(s.patterns, " | ") + ") flags=" + shQuote(joined(flags)) +
           " valued=" + shQuote(" " + joined(s.valued) + " ") + " operand=" + s.operand +
           " anywhere=" + (s.anywhere ? "1" : "0") + " ;;\n";
  }
  out += "  esac\n}\n";
  out += "\n# What the value of flag $1 names.\n_tarvolk_values() {\n  case $1 in\n";
  for (const auto& [name, kind] : valueFlags(all)) {
    // valueFlags drops kOther, so what is neither categories nor tasks is a folder. The zsh and
    // fish writers end their choices the same way, so a new member of FlagValues needs a branch in
    // all three.
    const char* word = kind == FlagValues::kCategories ? "categories"
                       : kind == FlagValues::kTasks    ? "tasks"
                                                       : "folder";
    out += "    " + name + ") kind=" + word + " ;;\n";
  }
  out += "  esac\n}\n";
  return out + std::string(kBashLogic);
}

// --- zsh ---

constexpr std::string_view kZshLogic = R"SH(
# The values of key $1 in the JSON of `tarvolk $2 --json` (application
# names, quarantine runs), described as $3.
_tarvolk_names() {
  local -a names
  names=(${(f)"$(${~words[1]} $2 --json 2>/dev/null | awk -v key=$1 $_tarvolk_awk)"})
  _wanted $1 expl $3 compadd -a names
}

_tarvolk() {
  local -a flags valued
  local operand=none anywhere=0
  if (( CURRENT == 2 )); then
    _describe -t commands 'tarvolk command' _tarvolk_commands
    return
  fi
  _tarvolk_spec $words[2]
  # The words before the cursor: flags and their values up to the first
  # argument (later words are not read as flags, but for a command that
  # reads them anywhere).
  local i=3 w name expect= args=0 ended=0
  while (( i < CURRENT )); do
    w=$words[i]
    if (( ended || (args && !anywhere) )); then
      (( args++ ))
    elif [[ $w == -- ]]; then
      ended=1
    elif [[ $w == -?* ]]; then
      name=${${w#-}#-}
      if [[ $name != *=* ]] && (( ${valued[(Ie)$name]} )); then
        if (( i + 1 == CURRENT )); then expect=$name; break; fi
        (( i++ ))
      fi
    else
      (( args++ ))
    fi
    (( i++ ))
  done
  if [[ -z $expect ]] && (( !ended && (!args || anywhere) )) && [[ $PREFIX == -?*=* ]]; then
    name=${${${PREFIX%%=*}#-}#-}
    compset -P '*='
    expect=$name
  fi
  if [[ -n $expect ]]; then
    _tarvolk_values $expect
    return
  fi
  (( args && !anywhere )) && return 1
  if (( !ended )) && [[ $PREFIX == -* || ( -z $PREFIX && ( $operand == none || $operand == filter ) ) ]]; then
    [[ $PREFIX == -[^-]* ]] && flags=(${flags/#--/-})
    _describe -t flags 'flag' flags
    return
  fi
  # A word that starts like a path completes as one.
  case $operand:$PREFIX in
    (folder:*|application:[/~.]*) _files -/ ;;
    (run:[/~.]*) _files ;;
    (application:*) _tarvolk_names name apps 'application' ;;
    (run:*) if (( args )); then _files; else _tarvolk_names run restore 'quarantine run'; fi ;;
    (shell:*) _values 'shell' bash zsh fish ;;
    (*) return 1 ;;
  esac
}

if [[ $funcstack[1] == _tarvolk ]]; then
  _tarvolk "$@"
else
  compdef _tarvolk tarvolk
fi
)SH";

// "name:help" for _describe; a colon in the name would end it early.
std::string describeEntry(std::string_view name, std::string_view help) {
  // Only the name is escaped, because the split is at the first bare colon and later ones belong
  // to the help: a:b with the help "c: d" gives 'a\:b:c: d'.
  return shQuote(replaceAll(std::string(name), ":", "\\:") + ":" + std::string(help));
}

std::string zshScript() {
  // The generated functions set locals of _tarvolk, as in bash. Order matters here: kZshLogic ends
  // by calling _tarvolk at once when the file is autoloaded, so everything it uses must be defined
  // above it.
  auto all = completables();
  // compinit looks for #compdef on the first line of an installed file, so the header can only
  // come after it.
  std::string out = "#compdef tarvolk\n";
  out += header("zsh",
                "Load it with: source <(tarvolk completion zsh) after compinit; installed, it "
                "lives in share/zsh/site-functions/_tarvolk.");
  std::vector<std::string> commands;
  for (const auto& s : all) commands.push_back(describeEntry(s.cmd->name, s.cmd->summary));
  out += "\n_tarvolk_commands=(\n  " + joined(commands, "\n  ") + "\n)\n";
  out += "_tarvolk_awk=" + shQuote(kJsonNamesAwk) + "\n";
  out += "\n# The flags of command $1, those that take a value, and its operand.\n";
  out += "_tarvolk_spec() {\n  case $1 in\n";
  for (const auto& s : all) {
    std::vector<std::string> flags;
    // The entry keeps its --; the logic shortens the front of each one when the typed word has a
    // single dash.
    for (const auto& f : s.flags) flags.push_back(describeEntry("--" + f.name, f.help));
    // Here `valued` is an array searched for an exact element, so it needs no spaces around it as
    // in bash. A command without such flags gets valued=(), in which nothing is found.
    out += "    (" + joined(s.patterns, "|") + ")\n      flags=(" + joined(flags) + ")\n" +
           "      valued=(" + joined(s.valued) + ")\n      operand=" + s.operand +
           " anywhere=" + (s.anywhere ? "1" : "0") + " ;;\n";
  }
  out += "  esac\n}\n";
  out += "\n# Completes the value of flag $1.\n_tarvolk_values() {\n  case $1 in\n";
  for (const auto& [name, kind] : valueFlags(all)) {
    // The branch completes the value itself, where the bash one only sets a kind. `_values -s ,`
    // takes a comma-separated list and goes on after each comma; `_files -/` offers folders.
    std::string action = kind == FlagValues::kCategories
                             ? "_values -s , 'category' " + joined(categoryNames())
                         : kind == FlagValues::kTasks ? "_values -s , 'task' " + joined(taskNames())
                                                      : "_files -/";
    out += "    (" + name + ") " + action + " ;;\n";
  }
  // Flags whose values have no completion end here, and status 1 says that no match was added.
  out += "    (*) return 1 ;;\n  esac\n}\n";
  return out + std::string(kZshLogic);
}

// --- fish ---

constexpr std::string_view kFishLogic = R"SH(
# A comma-separated list: every name after the pieces already written.
function __tarvolk_list --argument-names prefix cur
    set -l head (string replace -r -- '[^,]*$' '' "$cur")
    for w in $argv[3..-1]
        printf '%s%s%s\n' $prefix $head $w
    end
end

# The values of key $argv[1] in the JSON of `tarvolk $argv[2] --json`
# (application names, quarantine runs); $argv[3] is the program as typed.
function __tarvolk_names
    $argv[3] $argv[2] --json 2>/dev/null | awk -v key=$argv[1] $__tarvolk_awk
end

function __tarvolk_complete
    set -l tokens (commandline -opc)
    # One element even when empty: "string match" without one reads stdin.
    set -l cur (commandline -ct)
    set -q cur[1]; or set cur ''
    if test (count $tokens) -le 1
        __tarvolk_commands
        return
    end
    set -l flags
    set -l helps
    set -l valued
    set -l operand none
    set -l anywhere 0
    __tarvolk_spec $tokens[2]
    # The words before the cursor: flags and their values up to the first
    # argument (later words are not read as flags, but for a command that
    # reads them anywhere).
    set -l expect
    set -l args 0
    set -l ended 0
    set -l i 3
    while test $i -le (count $tokens)
        set -l w $tokens[$i]
        if test $ended = 1; or test $args -gt 0 -a $anywhere = 0
            set args (math $args + 1)
        else if test "$w" = --
            set ended 1
        else if string match -qr -- '^-.' $w
            set -l name (string replace -r -- '^--?' '' $w)
            if not string match -q -- '*=*' $name; and contains -- $name $valued
                if test $i -eq (count $tokens)
                    set expect $name
                else
                    set i (math $i + 1)
                end
            end
        else
            set args (math $args + 1)
        end
        set i (math $i + 1)
    end
    set -l prefix ''
    if test -z "$expect" -a $ended = 0; and test $args = 0 -o $anywhere = 1
        and string match -qr -- '^--?[^=]+=' "$cur"
        set expect (string replace -r -- '^--?([^=]+)=.*' '$1' "$cur")
        set prefix (string replace -r -- '=.*' '=' "$cur")
        set cur (string replace -r -- '^[^=]*=' '' "$cur")
    end
    if test -n "$expect"
        __tarvolk_values "$expect" "$prefix" "$cur"
        return
    end
    test $args -gt 0 -a $anywhere = 0; and return
    if test $ended = 0; and begin
            string match -q -- '-*' "$cur"; or begin
                test -z "$cur"; and contains -- $operand none filter
            end
        end
        set -l dash --
        string match -qr -- '^-[^-]' "$cur"; and set dash -
        for j in (seq (count $flags))
            printf '%s%s\t%s\n' $dash $flags[$j] $helps[$j]
        end
        return
    end
    # A word that starts like a path completes as one.
    set -l path 0
    string match -qr -- '^[/~.]' "$cur"; and set path 1
    switch $operand
        case folder
            __fish_complete_directories "$cur"
        case application
            if test $path = 1
                __fish_complete_directories "$cur"
            else
                __tarvolk_names name apps $tokens[1]
            end
        case run
            if test $path = 1 -o $args -gt 0
                __fish_complete_path "$cur"
            else
                __tarvolk_names run restore $tokens[1]
            end
        case shell
            printf '%s\n' bash zsh fish
    end
end

complete -c tarvolk -f -a '(__tarvolk_complete)'
)SH";

std::string fishScript() {
  auto all = completables();
  std::string out = header("fish",
                           "Load it with: tarvolk completion fish | source; installed, it lives in "
                           "share/fish/vendor_completions.d/tarvolk.fish.");
  out += "\nset -g __tarvolk_awk " + fishQuote(kJsonNamesAwk) + "\n";
  out += "\nfunction __tarvolk_commands\n";
  for (const auto& s : all) {
    // printf turns \t into a tab, which parts a candidate from its description in fish.
    out += "    printf '%s\\t%s\\n' " + std::string(s.cmd->name) + " " + fishQuote(s.cmd->summary) +
           "\n";
  }
  out += "end\n";
  out +=
      "\n# The flags of command $argv[1] with their help, those that take a value,\n"
      "# and its operand, in the caller's variables.\n";
  // With --no-scope-shadowing the function works on the variables that __tarvolk_complete has
  // declared; without it the values set below would be lost on return.
  out += "function __tarvolk_spec --no-scope-shadowing\n    switch $argv[1]\n";
  for (const auto& s : all) {
    std::vector<std::string> names, helps;
    for (const auto& f : s.flags) {
      // Written without dashes, unlike in the other two scripts: the logic prints one or two in
      // front to suit the word being typed.
      names.push_back(f.name);
      // The logic shows $helps[$j] beside $flags[$j]. Quoting turns an empty help into '', which
      // still fills its place; left bare it would vanish and shift the texts after it.
      helps.push_back(fishQuote(f.help));
    }
    std::vector<std::string> patterns;
    // A fish `case` takes its patterns as separate words, so version gives 'version' '--version'
    // '-v'.
    for (const auto& p : s.patterns) patterns.push_back(fishQuote(p));
    out += "        case " + joined(patterns) + "\n";
    out += "            set flags " + joined(names) + "\n";
    out += "            set helps " + joined(helps) + "\n";
    // Without such flags this is `set valued` and no words, which leaves an empty list.
    out += "            set valued " + joined(s.valued) + "\n";
    out += "            set operand " + s.operand + "\n";
    out += "            set anywhere " + std::string(s.anywhere ? "1" : "0") + "\n";
  }
  out += "    end\nend\n";
  out +=
      "\n# Completes the value of flag $argv[1]; $argv[2] is written before each\n"
      "# candidate, $argv[3] is the value so far.\n";
  out += "function __tarvolk_values --argument-names name prefix cur\n    switch $name\n";
  for (const auto& [name, kind] : valueFlags(all)) {
    out += "        case " + name + "\n";
    if (kind == FlagValues::kCategories) {
      // A flag joined to its value by = is one token in fish, so each candidate has to repeat it.
      // For --cat=a,b the prefix is --cat= and the value a,b, and __tarvolk_list writes --cat=a,
      // before every name. The quotes keep an empty prefix or value as an argument, so that the
      // names start at the third.
      out += "            __tarvolk_list \"$prefix\" \"$cur\" " + joined(categoryNames()) + "\n";
    } else if (kind == FlagValues::kTasks) {
      out += "            __tarvolk_list \"$prefix\" \"$cur\" " + joined(taskNames()) + "\n";
    } else {
      // The directory helper is given only the value, so the prefix is put at the start of each
      // line it prints: for --dir=/u, /usr/ is offered as --dir=/usr/. An empty prefix changes
      // nothing.
      out +=
          "            __fish_complete_directories \"$cur\" | string replace -r -- '^' "
          "\"$prefix\"\n";
    }
  }
  out += "    end\nend\n";
  // The logic ends with the `complete` call, where -f keeps fish from adding file names of its
  // own.
  return out + std::string(kFishLogic);
}

}  // namespace

// Compares the name without dashes and knows nothing of the command, so a new flag called cat,
// tasks or dir gets this completion wherever it takes a value.
FlagValues ValuesOf(std::string_view name) {
  if (name == "cat") return FlagValues::kCategories;
  if (name == "tasks") return FlagValues::kTasks;
  if (name == "dir") return FlagValues::kFolder;
  return FlagValues::kOther;
}

// Rests on the rule that a handler parses before it does anything else: work placed above Parse
// would run on every probe.
std::vector<FlagInfo> CommandFlags(const Command& cmd) { return ProbeFlags(cmd.run, {}).flags; }

// Another shell has to be added here, in CompletionScript and its message, in the usage strings,
// and in the shell word list of each script's logic.
const std::vector<std::string_view>& CompletionShells() {
  static const std::vector<std::string_view> shells = {"bash", "zsh", "fish"};
  return shells;
}

// The match is exact, so "Bash" is an error. Each call builds the script anew and probes all the
// handlers.
Result<std::string> CompletionScript(std::string_view shell) {
  if (shell == "bash") return bashScript();
  if (shell == "zsh") return zshScript();
  if (shell == "fish") return fishScript();
  return Fail("unknown shell " + util::Quote(shell) + " (bash, zsh or fish)");
}

int cmdCompletion(const Args& args) {
  FlagSet fs("completion");
  if (auto status = fs.Parse(args, std::cerr)) return *status;
  // A missing shell and an unknown one both return 2 and write to standard error only, so a shell
  // that sources the output does not read a message as code.
  if (fs.Args().empty()) {
    std::cerr << "usage: tarvolk completion bash|zsh|fish\n";
    return 2;
  }
  // Later words are not read here; Dispatch has named them through IgnoredNote before this handler
  // runs.
  auto script = CompletionScript(fs.Args()[0]);
  if (!script) {
    std::cerr << script.error().message << "\n";
    return 2;
  }
  std::cout << *script;
  return 0;
}

}  // namespace tarvolk::cli
