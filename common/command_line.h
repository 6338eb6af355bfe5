// Command lines read with CLI11 under the rules that every program of the tree keeps:
// - the words are taken in the order given: each option is applied as soon as it is read, so a
//   later option overrides an earlier one and the first bad word is the one reported;
// - "--name VALUE" and "--name=VALUE" are alike ("--name=" gives an empty value); a flag takes no
//   "=VALUE";
// - an unknown word is an error even when --help follows it, as --help only answers a good line;
// - a number is plain decimal (CLI11's own conversion would also read 0x1F, 017 and "true");
// - each program prints its own help text, which its man page is made from; CLI11 prints nothing.
//
// Error model: CLI11's exceptions stay inside parseCommandLine, which returns what went wrong as
// text ("--baud: '300' is not one of 1200, 2400, ..."). Options' callbacks report a bad value by
// throwing CLI::ValidationError(option, reason). Not thread-safe: one App per parse.
#pragma once

#include <CLI/CLI.hpp>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ov {

enum class CommandLine { Run, Help, Error };

// Reads a decimal whole number; false when `text` is anything else.
inline bool decimalNumber(std::string_view text, long long& value) {
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc{} && stop == end;
}

using NumberReader = bool (*)(std::string_view text, long long& value);

// A flag that calls `apply` where it stands. CLI11 hands a flag "true" unless "--flag=VALUE"
// overrides it.
template <typename Apply>
CLI::Option* addFlag(CLI::App& app, const std::string& name, Apply apply) {
    const CLI::Validator noValue(
        [](const std::string& value) { return value == "true" ? "" : "takes no value"; }, "");
    return app.add_flag_callback(name, apply)->check(noValue)->trigger_on_parse();
}

// Sets up `app` before any option is added; `helpNames` is the help flag ("-h,--help").
inline void applyCommandLineRules(CLI::App& app, const std::string& helpNames) {
    app.set_help_flag();
    addFlag(app, helpNames, [] { throw CLI::CallForHelp(); });
}

// An option with one value, handed to `apply` where it stands.
template <typename Apply>
CLI::Option* addValue(CLI::App& app, const std::string& name, const std::string& valueName,
                      Apply apply) {
    return app.add_option_function<std::string>(name, apply)
        ->type_name(valueName)
        ->trigger_on_parse();
}

inline CLI::Option* addText(CLI::App& app, const std::string& name, const std::string& valueName,
                            std::string& into) {
    return addValue(app, name, valueName, [&into](const std::string& text) { into = text; });
}

inline CLI::Option* addText(CLI::App& app, const std::string& name, const std::string& valueName,
                            std::optional<std::string>& into) {
    return addValue(app, name, valueName, [&into](const std::string& text) { into = text; });
}

// A whole number from `min` to `max`, handed to `apply`; a value outside is refused naming the
// range.
template <typename Apply>
CLI::Option* addNumberFunction(CLI::App& app, const std::string& name, const std::string& valueName,
                               long long min, long long max, Apply apply,
                               NumberReader read = decimalNumber) {
    return addValue(app, name, valueName, [=](const std::string& text) {
        long long value = 0;
        if (!read(text, value) || value < min || value > max) {
            throw CLI::ValidationError(name, "'" + text + "' is not a whole number from " +
                                                 std::to_string(min) + " to " +
                                                 std::to_string(max));
        }
        apply(value);
    });
}

template <typename T>
CLI::Option* addNumber(CLI::App& app, const std::string& name, const std::string& valueName,
                       T& into, long long min, long long max, NumberReader read = decimalNumber) {
    return addNumberFunction(
        app, name, valueName, min, max, [&into](long long value) { into = static_cast<T>(value); },
        read);
}

// Texts joined for an error that lists what an option accepts.
template <typename Range>
std::string listed(const Range& items) {
    std::string text;
    for (const auto& item : items) {
        if (!text.empty()) text += ", ";
        if constexpr (std::is_arithmetic_v<std::decay_t<decltype(item)>>) {
            text += std::to_string(item);
        } else {
            text += item;
        }
    }
    return text;
}

// Parses `args`, the words after the program's name.
inline CommandLine parseCommandLine(CLI::App& app, const std::vector<std::string>& args,
                                    std::string& error) {
    // CLI11 reads "--name=" as a bare "--name": an option would take the next word for its value
    // (it is an empty one), a flag would pass (it is given a value, which a flag refuses).
    std::vector<std::string> words;
    for (auto word = args.rbegin(); word != args.rend(); ++word) {
        const std::string name = word->substr(0, word->size() - 1);
        const CLI::Option* option =
            word->size() > 3 && word->starts_with("--") && word->back() == '='
                ? app.get_option_no_throw(name)
                : nullptr;
        if (option == nullptr) {
            words.push_back(*word);
        } else if (option->get_items_expected_max() > 0) {
            words.emplace_back();
            words.push_back(name);
        } else {
            words.push_back(name + "=false");
        }
    }
    try {
        app.parse(words);
    } catch (const CLI::CallForHelp&) {
        // CLI11 keeps unknown words for the end; those before --help are all read by now.
        if (app.remaining().empty()) return CommandLine::Help;
        error = CLI::ExtrasError(app.remaining()).what();
        return CommandLine::Error;
    } catch (const CLI::ParseError& e) {
        error = e.what();
        return CommandLine::Error;
    }
    return CommandLine::Run;
}

}  // namespace ov
