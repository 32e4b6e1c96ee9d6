// The page's interface under node (the web build), with a stand-in for the page's side
// (`Module.klt50.ui`) that notes what the program draws: the progress panel built from a
// description that marks its bar in any form the other interfaces read
// (tests/host/control_id_forms.h) finds the bar, and the bar's value reaches the bar's place in the
// panel.
#include <emscripten.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "host/ui.h"
#include "host/ui/web_ui.h"
#include "tests/host/control_id_forms.h"

namespace {

// The page's side: every panel call as "call(arguments)", one line each.
void install_page_stand_in() {
  EM_ASM({
    Module.klt50 = {
      ui : new Proxy({drawn : []}, {
        get(target, name) {
          if (name === 'drawn') return target.drawn;
          return (...args) => {
      target.drawn.push(name + '(' + args.join(',') + ')'); };
        }
  })
};
});
}

// What was drawn since the last call, into `buffer` when it fits; the bytes it needs.
EM_JS(int, js_drawn, (char* buffer, int size), {
  const text = Module.klt50.ui.drawn.join('\n');
  const needed = lengthBytesUTF8(text);
  if (needed < size) stringToUTF8(text, buffer, size);
  return needed;
});

std::string drawn() {
  std::string text(4096, '\0');
  const int needed = js_drawn(text.data(), static_cast<int>(text.size()));
  EM_ASM({ Module.klt50.ui.drawn.length = 0; });
  text.resize(needed < static_cast<int>(text.size()) ? static_cast<std::size_t>(needed) : 0);
  return text;
}

TEST(WebUi, TheBarIsFoundInEveryFormTheOtherInterfacesRead) {
  install_page_stand_in();
  const std::filesystem::path folder = "/tmp/web-ui-test";
  std::filesystem::create_directories(folder);
  for (const klt50_test::ControlIdForm& form : klt50_test::kControlIdForms) {
    SCOPED_TRACE(klt50_test::control_id_properties(form));
    std::ofstream(folder / "main.ui") << klt50_test::description_with_bar(form);
    const std::unique_ptr<host::WebUi> ui = host::make_web_ui();
    const host::WindowRef window = ui->create_window(folder.string(), "main", "MainWindow");
    ASSERT_NE(window, 0u);
    const host::ControlRef status = ui->find_control(window, host::kStatusTextControl);
    const host::ControlRef bar = ui->find_control(window, host::kProgressBarControl);
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(bar != 0, form.is_bar);
    drawn();
    ui->set_control_value(bar, 50);
    ui->set_control_text(status, "Erasing");
    EXPECT_EQ(drawn(), form.is_bar ? "setPanelValue(1,50)\nsetPanelText(0,Erasing)"
                                   : "setPanelText(0,Erasing)");
  }
}

}  // namespace
