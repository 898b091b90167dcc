/*
 * Holds the tray texts as a constant table and hands out one row by language code. A text is tied
 * to its key and language by position alone: the rows follow kTrayLabelLanguages and the texts in
 * a row follow kTrayLabelKeys, so a new entry must go in at the same place in the list and in the
 * table. A row with too few texts still compiles and ends in empty views, while one with too many
 * does not. The long last text of a row is made of adjacent literals that join into one element,
 * so no comma may stand between them.
 */
#include "runner/tray/tray_labels_builtin.h"

namespace tarnwick::runner {
namespace {

// Rows in the order of kTrayLabelLanguages.
constexpr std::array<TrayLabelTexts, kTrayLabelLanguages.size()> kRows = {{
    // zh
    {{
        "显示主界面",
        "连接",
        "断开",
        "退出",
        "连接方式",
        "快速模式",
        "虚拟网卡",
        "连接线路",
        "暂无线路",
        "还有 {n} 条，请到主界面选",
        "已连接",
        "连接中…",
        "断开中…",
        "未连接",
        "状态未知",
        "断开失败，请再试一次",
        "程序还在后台运行",
        "窗口关掉了，程序还在托盘图标里运行。点托盘里的图标可以再打开；要彻底退出，右键点那个图标选"
        "「退出」。",
    }},
    // zh_Hant
    {{
        "顯示主介面",
        "連線",
        "中斷",
        "結束",
        "連線方式",
        "快速模式",
        "虛擬網卡",
        "連線線路",
        "暫無線路",
        "還有 {n} 條，請到主介面選",
        "已連線",
        "連線中…",
        "中斷中…",
        "未連線",
        "狀態未知",
        "中斷失敗，請再試一次",
        "程式仍在背景執行",
        "視窗關掉了，程式還在系統匣圖示裡執行。點系統匣裡的圖示可以再打開；要徹底結束，右鍵點那個圖"
        "示選「結束」。",
    }},
    // en
    {{
        "Show Main Window",
        "Connect",
        "Disconnect",
        "Quit",
        "Connection Mode",
        "Fast mode",
        "TUN mode",
        "Server",
        "No servers",
        "{n} more — pick in the main window",
        "Connected",
        "Connecting…",
        "Disconnecting…",
        "Not connected",
        "Unknown",
        "Disconnect failed, please try again",
        "Still running in the background",
        "The window is closed; the app keeps running behind its icon in the tray. Click that "
        "icon to reopen it; to quit completely, right-click it and choose Quit.",
    }},
    // ja
    {{
        "メイン画面を表示",
        "接続",
        "切断",
        "終了",
        "接続方式",
        "高速モード",
        "仮想アダプター",
        "回線",
        "回線がありません",
        "他 {n} 件 — メイン画面で選択",
        "接続済み",
        "接続中…",
        "切断中…",
        "未接続",
        "状態不明",
        "切断に失敗しました。もう一度お試しください",
        "バックグラウンドで実行中です",
        "ウィンドウは閉じましたが、アプリはトレイのアイコンで動作を続けています。そのアイコンを"
        "クリックすると再表示、完全に終了するにはアイコンを右クリックして「終了」を選んでください"
        "。",
    }},
    // ko
    {{
        "메인 창 열기",
        "연결",
        "연결 해제",
        "종료",
        "연결 방식",
        "빠른 모드",
        "TUN 모드",
        "서버",
        "서버 없음",
        "서버 {n}개 더 있음 — 메인 창에서 선택",
        "연결됨",
        "연결 중…",
        "연결 해제 중…",
        "연결 안 됨",
        "상태 알 수 없음",
        "연결 해제에 실패했습니다. 다시 시도해 주세요",
        "백그라운드에서 계속 실행 중입니다",
        "창은 닫혔지만 프로그램은 트레이 아이콘으로 계속 실행 중입니다. 그 아이콘을 클릭하면 "
        "다시 열 수 있고, 완전히 종료하려면 아이콘을 오른쪽 클릭한 뒤 ‘종료’를 선택해 주세요.",
    }},
    // ru
    {{
        "Показать главное окно",
        "Подключить",
        "Отключить",
        "Выход",
        "Способ подключения",
        "Быстрый режим",
        "Виртуальный адаптер",
        "Сервер",
        "Нет серверов",
        "Ещё {n} — выберите в главном окне",
        "Подключено",
        "Подключение…",
        "Отключение…",
        "Не подключено",
        "Неизвестно",
        "Не удалось отключиться, попробуйте ещё раз",
        "Приложение работает в фоне",
        "Окно закрыто, но приложение продолжает работать: его значок остался в трее. Щёлкните по "
        "нему, чтобы открыть окно снова; для полного выхода щёлкните его правой кнопкой и "
        "выберите «Выход».",
    }},
    // es
    {{
        "Mostrar ventana principal",
        "Conectar",
        "Desconectar",
        "Salir",
        "Modo de conexión",
        "Modo rápido",
        "Adaptador virtual",
        "Servidor",
        "Sin servidores",
        "{n} más: elige en la ventana principal",
        "Conectado",
        "Conectando…",
        "Desconectando…",
        "Sin conexión",
        "Desconocido",
        "Error al desconectar, inténtalo de nuevo",
        "Sigue ejecutándose en segundo plano",
        "La ventana se cerró, pero la app sigue activa con su icono en la bandeja. Haz clic en "
        "ese icono para volver a abrirla; para salir por completo, haz clic derecho en él y "
        "elige Salir.",
    }},
    // de
    {{
        "Hauptfenster anzeigen",
        "Verbinden",
        "Trennen",
        "Beenden",
        "Verbindungsart",
        "Schnellmodus",
        "TUN-Modus",
        "Server",
        "Keine Server",
        "{n} weitere – im Hauptfenster wählen",
        "Verbunden",
        "Verbindet…",
        "Wird getrennt…",
        "Nicht verbunden",
        "Unbekannt",
        "Trennen fehlgeschlagen, bitte erneut versuchen",
        "Läuft weiterhin im Hintergrund",
        "Das Fenster ist geschlossen, die App läuft mit ihrem Symbol in der Systemleiste weiter. "
        "Ein Klick auf das Symbol öffnet sie wieder; zum vollständigen Beenden rechtsklicken und "
        "„Beenden“ wählen.",
    }},
}};

}  // namespace

// The reference points into the constant table, whose rows and literals live as long as the
// program, so a caller may keep the row or its views without copying. Equal codes give the same
// address, and a code without a row gives the address of the first row, so comparing addresses
// shows whether the fallback was taken.
const TrayLabelTexts& BuiltinTrayLabelsFor(std::string_view languageCode) {
  for (size_t i = 0; i < kTrayLabelLanguages.size(); ++i) {
    // The position in the language list is used directly as the row number: "en" stands at index 2
    // and gets kRows[2]. The match is on exact bytes, so "zh-Hant" and "EN" both miss; locale
    // names have to go through NormalizeTrayLanguage first, which returns codes in the spelling of
    // the list.
    if (kTrayLabelLanguages[i] == languageCode) return kRows[i];
  }
  // Unknown and empty codes end here, so a caller gets a row in every case and needs no error
  // path. Putting another language first in the list and the table would change this fallback, but
  // not the one in NormalizeTrayLanguage, which names "zh" itself.
  return kRows[0];
}

}  // namespace tarnwick::runner
