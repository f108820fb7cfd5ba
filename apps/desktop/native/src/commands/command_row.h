#pragma once
// Building a command's row from its body: the body's signature says what the
// command needs and which argument types it reads, so a row whose keys,
// running place or argument types do not fit its body does not compile.
//
// A body takes, in this order and each only when it needs it:
//   the host       CommandHost& or std::shared_ptr<CommandHost>   (needs App)
//   the state      Native& or std::shared_ptr<Native>             (needs Native)
//   the arguments  one parameter per key, each an argument type (commands/command_args.h),
//                  by value or by const reference
// An inline body returns CommandResult or InlineReply, a task body
// boost::asio::awaitable<CommandResult>.
//
//   inline_command<voice_commands::mute>("mute", "microphone", "deafen")
//   task_command<sign_in::login>("login")
// An overloaded body is named with the signature of the overload meant:
//   inline_command<pick<CommandResult(Native&, bool)>(ptt_commands::ptt)>("ptt", "pressed")

#include <cstddef>
#include <memory>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "commands/command_args.h"
#include "commands/command_result.h"
#include "commands/command_table.h"

namespace zorvel::desktop {
namespace command_row {

using HostRef = std::shared_ptr<CommandHost>;
using NativeRef = std::shared_ptr<Native>;
using Task = boost::asio::awaitable<CommandResult>;

template <class P>
constexpr bool is_host = std::is_same_v<P, CommandHost&> || std::is_same_v<std::remove_cvref_t<P>, HostRef>;
template <class P>
constexpr bool is_native = std::is_same_v<P, Native&> || std::is_same_v<std::remove_cvref_t<P>, NativeRef>;

// An argument parameter: a value or a const reference of an argument type.
template <class P>
constexpr bool is_argument =
    (!std::is_reference_v<P> || std::is_const_v<std::remove_reference_t<P>>) && !std::is_volatile_v<P> &&
    arg_type_of<std::remove_cvref_t<P>>().has_value();

template <class F>
struct Signature;
template <class R, class... P>
struct Signature<R (*)(P...)> {
  using Result = R;
  using Params = std::tuple<P...>;
  static constexpr std::size_t count = sizeof...(P);
};

template <auto Body>
struct BodyOf {
  using S = Signature<decltype(Body)>;
  template <std::size_t I>
  using Param = std::tuple_element_t<I, typename S::Params>;

  static constexpr bool takes_host = S::count > 0 && [] {
    if constexpr (S::count > 0) return is_host<Param<0>>;
    return false;
  }();
  static constexpr std::size_t host_count = takes_host ? 1 : 0;
  static constexpr bool takes_native = S::count > host_count && [] {
    if constexpr (S::count > host_count) return is_native<Param<host_count>>;
    return false;
  }();
  static constexpr std::size_t first_argument = host_count + (takes_native ? 1 : 0);
  static constexpr std::size_t argument_count = S::count - first_argument;

  template <std::size_t I>
  using Argument = std::remove_cvref_t<Param<first_argument + I>>;

  static constexpr bool arguments_fit = [] {
    return []<std::size_t... I>(std::index_sequence<I...>) {
      return (is_argument<Param<first_argument + I>> && ...);
    }(std::make_index_sequence<argument_count>{});
  }();

  static constexpr Needs needs = takes_native ? Needs::Native : takes_host ? Needs::App : Needs::Nothing;
};

template <auto Body, Runs R>
constexpr bool runs_as() {
  using Result = typename Signature<decltype(Body)>::Result;
  if constexpr (R == Runs::Task) return std::is_same_v<Result, Task>;
  return std::is_same_v<Result, CommandResult> || std::is_same_v<Result, InlineReply>;
}

// What the body is given for its host or state parameter.
template <class P>
decltype(auto) context(const HostRef& host, const NativeRef& native) {
  if constexpr (is_host<P>) {
    if constexpr (std::is_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>) {
      return static_cast<CommandHost&>(*host);
    } else {
      return HostRef(host);
    }
  } else if constexpr (std::is_same_v<P, Native&>) {
    return static_cast<Native&>(*native);
  } else {
    return NativeRef(native);
  }
}

// Calls the body with its context and the arguments: by reference where it
// takes a const reference, moved out where it takes a value.
template <auto Body>
decltype(auto) call(const HostRef& host, const NativeRef& native, Arguments& args) {
  using B = BodyOf<Body>;
  return [&]<std::size_t... C, std::size_t... I>(std::index_sequence<C...>, std::index_sequence<I...>) -> decltype(auto) {
    auto argument = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) -> decltype(auto) {
      using T = typename B::template Argument<N>;
      if constexpr (std::is_reference_v<typename B::template Param<B::first_argument + N>>) {
        return args.template at<T>(N);
      } else {
        return args.template take<T>(N);
      }
    };
    (void)argument;  // unused by bodies without arguments
    return Body(context<typename B::template Param<C>>(host, native)...,
                argument(std::integral_constant<std::size_t, I>{})...);
  }(std::make_index_sequence<B::first_argument>{}, std::make_index_sequence<B::argument_count>{});
}

template <auto Body>
InlineReply invoke_inline(const HostRef& host, const NativeRef& native, Arguments& args) {
  return call<Body>(host, native, args);
}

// A coroutine of its own: it holds the arguments a body may take by
// reference until the body has finished.
template <auto Body>
Task invoke_task(HostRef host, NativeRef native, Arguments args) {
  co_return co_await call<Body>(host, native, args);
}

template <auto Body, Runs R, std::size_t KeyCount>
concept Declarable = requires { typename Signature<decltype(Body)>::Result; } && runs_as<Body, R>() &&
                     BodyOf<Body>::arguments_fit && BodyOf<Body>::argument_count == KeyCount &&
                     KeyCount <= CommandSpec::kMaxArgs;

template <auto Body, Runs R, class... Keys>
constexpr CommandSpec row(std::string_view name, Keys... keys) {
  using B = BodyOf<Body>;
  CommandSpec spec{.name = name, .needs = B::needs, .runs = R, .arg_count = sizeof...(Keys)};
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((spec.args_storage[I] = ArgSpec{std::string_view(keys), *arg_type_of<typename B::template Argument<I>>()}), ...);
  }(std::index_sequence_for<Keys...>{});
  if constexpr (R == Runs::Inline) {
    spec.inline_body = &invoke_inline<Body>;
  } else {
    spec.task_body = &invoke_task<Body>;
  }
  return spec;
}

}  // namespace command_row

// The overload of `body` with the signature F; another signature does not compile.
template <class F>
constexpr F* pick(F* body) {
  return body;
}

// A command run on the GTK thread, answering at once (or with an
// InlineReply's task); one key per argument of its body, in order.
template <auto Body, std::convertible_to<std::string_view>... Keys>
  requires command_row::Declarable<Body, Runs::Inline, sizeof...(Keys)>
constexpr CommandSpec inline_command(std::string_view name, Keys... keys) {
  return command_row::row<Body, Runs::Inline>(name, keys...);
}

// A command run as a task on the async runtime.
template <auto Body, std::convertible_to<std::string_view>... Keys>
  requires command_row::Declarable<Body, Runs::Task, sizeof...(Keys)>
constexpr CommandSpec task_command(std::string_view name, Keys... keys) {
  return command_row::row<Body, Runs::Task>(name, keys...);
}

}  // namespace zorvel::desktop
