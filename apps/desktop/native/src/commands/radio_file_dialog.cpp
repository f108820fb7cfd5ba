#include "commands/radio_file_dialog.h"

#include <gtk/gtk.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zorvel/base/unicode_text.h"
#include "zorvel/webshell/main_thread.h"

namespace zorvel::desktop {
namespace {

namespace asio = boost::asio;

using Answer = std::expected<std::optional<std::string>, base::Error>;

constexpr std::array<std::string_view, 8> kFilterExtensions = {"mp3", "m4a", "aac", "ogg", "opus", "flac", "wav", "webm"};

// The pending answer: called once, from the dialog's response.
struct Pending {
  std::function<void(Answer)> complete;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  Answer answer = std::optional<std::string>{};
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      answer = std::optional<std::string>(base::to_valid_utf8(file));
      g_free(file);
    }
  }
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
  pending->complete(std::move(answer));
}

// GTK thread.
void show_dialog(std::unique_ptr<Pending> pending) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  if (dialog == nullptr) {
    pending->complete(std::unexpected(base::Error("radio_file_dialog_failed", "the file dialog could not be made")));
    return;
  }
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "Audio");
  for (std::string_view extension : kFilterExtensions) {
    gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
  }
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
#ifndef ZORVEL_RELEASE_BUILD
  // The local demo opens the dialog where its sample media lie.
  if (const char* folder = std::getenv("ZORVEL_DEV_MEDIA_DIR"); folder != nullptr && *folder != '\0') {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder);
  }
#endif
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending.release());
  // Not gtk_native_dialog_run: the main loop keeps serving the windows.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

std::string any_case_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

asio::awaitable<Answer> choose_audio_file() {
  auto slot = std::make_shared<Answer>();
  auto initiation = [slot](auto handler) {
    auto executor = asio::get_associated_executor(handler);
    auto work = std::make_shared<decltype(asio::make_work_guard(executor))>(asio::make_work_guard(executor));
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    auto pending = std::make_unique<Pending>();
    pending->complete = [slot, work, shared](Answer answer) {
      *slot = std::move(answer);
      asio::dispatch(work->get_executor(), [shared, work] { std::move (*shared)(); });
    };
    webshell::run_on_main([pending = std::shared_ptr<Pending>(std::move(pending))]() mutable {
      show_dialog(std::make_unique<Pending>(std::move(*pending)));
    });
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(std::move(initiation), asio::use_awaitable);
  co_return std::move(*slot);
}

}  // namespace zorvel::desktop
