#pragma once
// "ui_state.json" as the editor writes it with the default view settings.

inline constexpr const char* kDefaultUiStateText = "{\n"
                                                   "    \"opengl\": {\n"
                                                   "        \"debug\": false\n"
                                                   "    },\n"
                                                   "    \"rendering\": {\n"
                                                   "        \"bbox\": 2,\n"
                                                   "        \"main\": 0\n"
                                                   "    }\n"
                                                   "}";
