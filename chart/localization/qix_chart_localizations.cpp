/*
 * Supplies the chart's user-visible strings in six languages. A caller obtains one shared object
 * per language, either by enum value or through a forLocale overload that reduces locale
 * information to a language, country and script. The getters look up a compile-time table by
 * language row and key column, while month names, indicator names and sentences containing a
 * symbol or price have their own code below. Language order is shared state in effect: the enum,
 * the text rows, the indicator columns and the array of shared objects must all agree, because the
 * enum value is used directly as an index.
 */
#include "localization/qix_chart_localizations.h"

#include <array>

namespace qix {

namespace {

// Column numbers of kTexts. Values start at 0 and rise by one, so a key's position here must equal
// the position of its string in each row. Inserting, removing or moving a key means making the
// same change in all six rows. If "Depth" (position 13) were dropped from one row, depthTooltip()
// would return "Quick trade" in that language, every later label would shift by one, and the last
// entry would be a null pointer. The compiler accepts a row that is too short and rejects only one
// that is too long.
enum Key {
    // The first four are one-character abbreviations in every row, such as "O" in English and "开"
    // in Simplified Chinese. The full words for the same prices are under the K_priceSource keys.
    K_open,
    K_high,
    K_low,
    K_close,
    K_volume,
    // Full names of the four prices. English "Close" here has the same text as K_closeAction, but
    // Chinese and Korean use different words for the price and the action, so the two keys can't
    // be merged.
    K_priceSourceOpen,
    K_priceSourceHigh,
    K_priceSourceLow,
    K_priceSourceClose,
    // The three prefix texts contain no trailing space, colon or other separator in any language,
    // so whoever joins one with a price has to add it.
    K_entryPricePrefix,
    K_takeProfitPrefix,
    K_stopLossPrefix,
    K_trigger,
    K_depthTooltip,
    K_quickTradeTooltip,
    K_perpetual,
    K_buy,
    K_sell,
    // "0.0" in all six rows, including Vietnamese and Portuguese: the decimal point is not adapted
    // to the language.
    K_amountHint,
    K_show,
    K_hide,
    K_expand,
    K_collapse,
    K_settings,
    K_delete,
    K_moveUp,
    K_maximize,
    K_restore,
    K_indicatorNoConfigurableItems,
    K_resetDefaults,
    K_confirm,
    // The action of closing something, not the closing price. Simplified Chinese has "关闭" here and
    // "收盘价" for K_priceSourceClose.
    K_closeAction,
    K_selectColor,
    K_period,
    K_calculationPeriod,
    K_fastPeriod,
    K_slowPeriod,
    K_signalPeriod,
    // The digit is part of the translated text in both moving average keys, so nothing needs to be
    // appended to tell them apart.
    K_movingAveragePeriod1,
    K_movingAveragePeriod2,
    K_multiplier,
    K_bandWidth,
    K_dataType,
    K_color,
    K_upColor,
    K_downColor,
    K_background,
    K_upBackground,
    K_downBackground,
    K_maximum,
    K_start,
    K_swingLength,
    K_showSwingLabels,
    K_confirmBreakByClose,
    // Solid as opposed to hollow. The solid line style has its own key, K_lineStyleSolid, because
    // the wording differs: "实心" here, "实线" there.
    K_solid,
    K_hollow,
    // Kept apart from K_buy and K_sell even though Vietnamese uses the same words for both pairs.
    // Chinese, Korean and English distinguish the position side from the order action.
    K_longLabel,
    K_shortLabel,
    // The volume profile keys are in alphabetical order, not in order of use, so a setting's
    // heading can sit between its own choices.
    K_volumeProfileAreaColor,
    K_volumeProfileDisplayDominant,
    // Heading for the choice between K_volumeProfileDisplayDominant and
    // K_volumeProfileDisplaySplit. In Vietnamese and Korean its text equals that of K_show, one of
    // several cases where two keys share a string, so a displayed text can't be mapped back to a
    // key.
    K_volumeProfileDisplayMode,
    K_volumeProfileDisplaySplit,
    K_volumeProfileGraph,
    K_volumeProfileGraphArea,
    K_volumeProfileGraphBars,
    K_volumeProfileGraphBarsArea,
    // Heading for the area, bars and bars-plus-area choices above it. K_volumeProfileGraph is a
    // separate, shorter label ("Graph" against "Graph Type").
    K_volumeProfileGraphStyle,
    K_volumeProfileHeightFull,
    // Heading for the two height choices on either side of it, the full chart and the price scale.
    K_volumeProfileHeightMode,
    K_volumeProfileHeightPriceScale,
    K_volumeProfileMaxWidth,
    K_volumeProfileOpacity,
    K_volumeProfilePosition,
    K_volumeProfilePositionLeft,
    K_volumeProfilePositionRight,
    K_volumeProfileRowHeight,
    K_volumeProfileRows,
    K_volumeProfileShowValueArea,
    K_volumeProfileValueAreaColor,
    // Despite the key's name the text has no percent sign or number; in English it is just "Value
    // Area". The same holds for K_marketProfileValueAreaPercent.
    K_volumeProfileValueAreaPercent,
    // The market profile keys are also alphabetical. Many repeat a volume profile setting but have
    // their own wording, often with "TPO" added, as in "TPO Opacity" against "Opacity", so
    // changing one group leaves the other untouched.
    K_marketProfileBlockColor,
    K_marketProfileCellSize,
    K_marketProfileColorByDirection,
    // Heading for the choice between colouring by direction and a single colour. In both Chinese
    // rows and in Korean its text is identical to K_marketProfileBlockColor; English differs only
    // by the plural.
    K_marketProfileColorMode,
    K_marketProfileColorSingle,
    K_marketProfileDownColor,
    K_marketProfileHeightFull,
    K_marketProfileHeightMode,
    K_marketProfileHeightPriceScale,
    K_marketProfileMaxWidth,
    K_marketProfileOpacity,
    // The label reads as a ratio, "Candles / TPO", meaning how many candles go into one TPO. TPO
    // stands for Time Price Opportunity, as spelled out in the Market Profile subtitle further
    // down.
    K_marketProfilePeriodSize,
    K_marketProfilePosition,
    K_marketProfileRows,
    K_marketProfileSettings,
    K_marketProfileShowValueArea,
    K_marketProfileTpoBlocks,
    K_marketProfileTpoLetters,
    K_marketProfileTpoStyle,
    K_marketProfileUpColor,
    K_marketProfileValueAreaColor,
    K_marketProfileValueAreaPercent,
    // English and Portuguese say simply "Line" and "Linha" here, whereas the dashed and dotted
    // entries name their pattern.
    K_lineStyleSolid,
    K_lineStyleDashed,
    K_lineStyleDotted,
    K_styleNotImplemented,
    K_renderError,
    // Each translation already ends in three dots, so none should be appended.
    K_loadingHistory,
    K_localTimeZoneLabel,
    // Not a text: its value is the number of keys before it, 109, and it sets the length of every
    // row. It has to stay last, since a key placed after it would have no column in the table.
    // Valid keys are therefore 0 to 108.
    KeyCount
};

using Row = std::array<const char*, KeyCount>;

// Rows in the order of QixChartLocalizations::Language: en, zh_CN, zh_TW, vi, pt, ko.
constexpr std::array<Row, 6> kTexts = {{
    {
        "O",
        "H",
        "L",
        "C",
        "Volume",
        "Open",
        "High",
        "Low",
        "Close",
        "Entry",
        "TP",
        "SL",
        "Trigger",
        "Depth",
        "Quick trade",
        "Perp",
        "Buy",
        "Sell",
        "0.0",
        "Show",
        "Hide",
        "Expand",
        "Collapse",
        "Settings",
        "Delete",
        "Move up",
        "Maximize",
        "Restore",
        "This indicator has no configurable options",
        "Reset",
        "Confirm",
        "Close",
        "Select color",
        "Period",
        "Calculation Period",
        "Fast Period",
        "Slow Period",
        "Signal Period",
        "Moving Avg Period 1",
        "Moving Avg Period 2",
        "Multiplier",
        "Band Width",
        "Data Type",
        "Color",
        "Up Color",
        "Down Color",
        "Background",
        "Up Background",
        "Down Background",
        "Max",
        "Start",
        "Swing Length",
        "Show Swing Labels",
        "Confirm Break by Close",
        "Solid",
        "Hollow",
        "Long",
        "Short",
        "Area Color",
        "Dominant Side",
        "Display",
        "Split Up/Down",
        "Graph",
        "Area",
        "Bars",
        "Bars + Area",
        "Graph Type",
        "Full Chart",
        "Height Range",
        "Price Scale",
        "Max Width",
        "Opacity",
        "Position",
        "Left",
        "Right",
        "Row Height",
        "Rows",
        "Show Value Area",
        "Value Area Color",
        "Value Area",
        "Block Color",
        "Cell Size",
        "Up/Down",
        "Block Colors",
        "Single Color",
        "Down Block Color",
        "Full Profile",
        "TPO Height",
        "Price Scale",
        "TPO Max Width",
        "TPO Opacity",
        "Candles / TPO",
        "TPO Position",
        "Price Rows",
        "TPO Profile",
        "Show TPO Value Area",
        "Blocks",
        "Letters",
        "TPO Style",
        "Up Block Color",
        "TPO Value Area Color",
        "TPO Value Area",
        "Line",
        "Dashed line",
        "Dotted line",
        "Style Not Implemented",
        "Render Error",
        "Loading history...",
        "Local",
    },
    {
        "开",
        "高",
        "低",
        "收",
        "成交量",
        "开盘价",
        "最高价",
        "最低价",
        "收盘价",
        "开仓",
        "止盈",
        "止损",
        "触发",
        "深度",
        "快捷交易",
        "永续",
        "买入",
        "卖出",
        "0.0",
        "显示",
        "隐藏",
        "展开",
        "收起",
        "设置",
        "删除",
        "上移",
        "最大化",
        "还原",
        "该指标暂无可配置项",
        "重置",
        "确认",
        "关闭",
        "选择颜色",
        "周期",
        "计算周期",
        "快线周期",
        "慢线周期",
        "信号周期",
        "均线周期 1",
        "均线周期 2",
        "乘数",
        "带宽",
        "数据类型",
        "颜色",
        "上涨颜色",
        "下跌颜色",
        "背景",
        "上漲背景",
        "下跌背景",
        "最大值",
        "起始值",
        "摆动长度",
        "显示摆动标签",
        "收盘确认突破",
        "实心",
        "空心",
        "多头",
        "空头",
        "区域颜色",
        "主导方向",
        "显示方式",
        "漲跌拆分",
        "图形",
        "面积",
        "柱状",
        "柱状 + 面积",
        "图形类型",
        "整个图表",
        "高度范围",
        "价格刻度",
        "最大宽度",
        "不透明度",
        "位置",
        "左侧",
        "右侧",
        "行高",
        "行数",
        "显示价值区",
        "价值区颜色",
        "价值区",
        "方块颜色",
        "单元大小",
        "涨跌",
        "方块颜色",
        "单一颜色",
        "下跌方块颜色",
        "完整分布",
        "TPO 高度",
        "价格刻度",
        "TPO 最大宽度",
        "TPO 不透明度",
        "K 线 / TPO",
        "TPO 位置",
        "价格行数",
        "TPO 分布",
        "显示 TPO 价值区",
        "方块",
        "字母",
        "TPO 样式",
        "上涨方块颜色",
        "TPO 价值区颜色",
        "TPO 价值区",
        "实线",
        "虚线",
        "点线",
        "样式未实现",
        "渲染错误",
        "正在加载历史 K 线...",
        "本地",
    },
    {
        "開",
        "高",
        "低",
        "收",
        "成交量",
        "開盤價",
        "最高價",
        "最低價",
        "收盤價",
        "開倉",
        "止盈",
        "停損",
        "觸發",
        "深度",
        "快捷交易",
        "永續",
        "買入",
        "賣出",
        "0.0",
        "顯示",
        "隱藏",
        "展開",
        "收起",
        "設定",
        "刪除",
        "上移",
        "最大化",
        "還原",
        "此指標暫無可配置項",
        "重設",
        "確認",
        "關閉",
        "選擇顏色",
        "週期",
        "計算週期",
        "快線週期",
        "慢線週期",
        "訊號週期",
        "均線週期 1",
        "均線週期 2",
        "乘數",
        "帶寬",
        "資料類型",
        "顏色",
        "上漲顏色",
        "下跌顏色",
        "背景",
        "上漲背景",
        "下跌背景",
        "最大值",
        "起始值",
        "擺動長度",
        "顯示擺動標籤",
        "收盤確認突破",
        "實心",
        "空心",
        "多頭",
        "空頭",
        "區域顏色",
        "主導方向",
        "顯示方式",
        "漲跌拆分",
        "圖形",
        "面積",
        "柱狀",
        "柱狀 + 面積",
        "圖形類型",
        "整個圖表",
        "高度範圍",
        "價格刻度",
        "最大寬度",
        "不透明度",
        "位置",
        "左側",
        "右側",
        "行高",
        "行數",
        "顯示價值區",
        "價值區顏色",
        "價值區",
        "方塊顏色",
        "單元大小",
        "漲跌",
        "方塊顏色",
        "單一顏色",
        "下跌方塊顏色",
        "完整分佈",
        "TPO 高度",
        "價格刻度",
        "TPO 最大寬度",
        "TPO 不透明度",
        "K 線 / TPO",
        "TPO 位置",
        "價格行數",
        "TPO 分佈",
        "顯示 TPO 價值區",
        "方塊",
        "字母",
        "TPO 樣式",
        "上漲方塊顏色",
        "TPO 價值區顏色",
        "TPO 價值區",
        "實線",
        "虛線",
        "點線",
        "樣式未實現",
        "渲染錯誤",
        "正在載入歷史 K 線...",
        "本地",
    },
    {
        "Ồ",
        "H",
        "L",
        "C",
        "Tập",
        "Mở cửa",
        "Cao nhất",
        "Thấp nhất",
        "Đóng",
        "Vào lệnh",
        "TP",
        "SL",
        "Kích hoạt",
        "Độ sâu",
        "Giao dịch nhanh",
        "Perp",
        "Mua",
        "Bán",
        "0.0",
        "Hiện",
        "Ẩn",
        "Mở rộng",
        "Thu gọn",
        "Cài đặt",
        "Xóa",
        "Tiến lên",
        "Phóng to",
        "Khôi phục",
        "Chỉ báo này không có tùy chọn cấu hình",
        "Đặt lại",
        "Xác nhận",
        "Đóng",
        "Chọn màu",
        "Chu kỳ",
        "Chu kỳ tính toán",
        "Chu kỳ nhanh",
        "Chu kỳ chậm",
        "Chu kỳ tín hiệu",
        "Chu kỳ MA 1",
        "Chu kỳ MA 2",
        "Hệ số nhân",
        "Độ rộng dải",
        "Loại dữ liệu",
        "Màu",
        "Màu tăng",
        "Màu giảm",
        "Nền",
        "Nền tăng",
        "Nền giảm",
        "Tối đa",
        "Bắt đầu",
        "Độ dài swing",
        "Hiện nhãn swing",
        "Xác nhận phá vỡ theo giá đóng",
        "Đặc",
        "Rỗng",
        "Mua",
        "Bán",
        "Màu vùng",
        "Bên chiếm ưu thế",
        "Hiện",
        "Tách tăng/giảm",
        "Biểu đồ",
        "Vùng",
        "Cột",
        "Cột + vùng",
        "Kiểu biểu đồ",
        "Toàn biểu đồ",
        "Phạm vi chiều cao",
        "Thang giá",
        "Chiều rộng tối đa",
        "Độ mờ",
        "Vị trí",
        "Trái",
        "Phải",
        "Chiều cao hàng",
        "Số hàng",
        "Hiện vùng giá trị",
        "Màu vùng giá trị",
        "Vùng giá trị",
        "Màu khối",
        "Kích thước ô",
        "Tăng/giảm",
        "Màu các khối",
        "Một màu",
        "Màu khối giảm",
        "Toàn hồ sơ",
        "Chiều cao TPO",
        "Thang giá",
        "Chiều rộng TPO tối đa",
        "Độ mờ TPO",
        "Nến / TPO",
        "Vị trí TPO",
        "Số hàng giá",
        "Hồ sơ TPO",
        "Hiện vùng giá trị TPO",
        "Khối",
        "Chữ cái",
        "Kiểu TPO",
        "Màu khối tăng",
        "Màu vùng giá trị TPO",
        "Vùng giá trị TPO",
        "Đường liền",
        "Đường gạch",
        "Đường chấm",
        "Kiểu chưa được hỗ trợ",
        "Lỗi hiển thị",
        "Đang tải lịch sử...",
        "Giờ địa phương",
    },
    {
        "Ó",
        "H",
        "L",
        "C",
        "Volume",
        "Abertura",
        "Máxima",
        "Mínima",
        "Fechar",
        "Entrada",
        "TP",
        "SL",
        "Gatilho",
        "Profundidade",
        "Negociação rápida",
        "Perp",
        "Comprar",
        "Vender",
        "0.0",
        "Mostrar",
        "Ocultar",
        "Expandir",
        "Recolher",
        "Configurações",
        "Excluir",
        "Subir",
        "Maximizar",
        "Restaurar",
        "Este indicador não possui opções configuráveis",
        "Redefinir",
        "Confirmar",
        "Fechar",
        "Selecionar cor",
        "Período",
        "Período de cálculo",
        "Período rápido",
        "Período lento",
        "Período do sinal",
        "Período da média 1",
        "Período da média 2",
        "Multiplicador",
        "Largura da banda",
        "Tipo de dados",
        "Cor",
        "Cor de alta",
        "Cor de baixa",
        "Fundo",
        "Fundo de alta",
        "Fundo de baixa",
        "Máx.",
        "Início",
        "Comprimento do swing",
        "Mostrar rótulos de swing",
        "Confirmar rompimento pelo fechamento",
        "Sólido",
        "Vazado",
        "Compra",
        "Venda",
        "Cor da área",
        "Lado dominante",
        "Exibição",
        "Dividir alta/baixa",
        "Gráfico",
        "Área",
        "Barras",
        "Barras + área",
        "Tipo de gráfico",
        "Gráfico inteiro",
        "Faixa de altura",
        "Escala de preço",
        "Largura máxima",
        "Opacidade",
        "Posição",
        "Esquerda",
        "Direita",
        "Altura da linha",
        "Linhas",
        "Mostrar área de valor",
        "Cor da área de valor",
        "Área de valor",
        "Cor do bloco",
        "Tamanho da célula",
        "Alta/baixa",
        "Cores dos blocos",
        "Cor única",
        "Cor do bloco de baixa",
        "Perfil completo",
        "Altura TPO",
        "Escala de preço",
        "Largura máxima TPO",
        "Opacidade TPO",
        "Velas / TPO",
        "Posição TPO",
        "Linhas de preço",
        "Perfil TPO",
        "Mostrar área de valor TPO",
        "Blocos",
        "Letras",
        "Estilo TPO",
        "Cor do bloco de alta",
        "Cor da área de valor TPO",
        "Área de valor TPO",
        "Linha",
        "Linha tracejada",
        "Linha pontilhada",
        "Estilo não implementado",
        "Erro de renderização",
        "Carregando histórico...",
        "Local",
    },
    {
        "시",
        "고",
        "저",
        "종",
        "거래량",
        "시가",
        "고가",
        "저가",
        "종가",
        "진입",
        "익절",
        "손절",
        "트리거",
        "호가 깊이",
        "빠른 거래",
        "무기한",
        "매수",
        "매도",
        "0.0",
        "표시",
        "숨기기",
        "펼치기",
        "접기",
        "설정",
        "삭제",
        "위로 이동",
        "최대화",
        "복원",
        "이 지표에는 설정 가능한 항목이 없습니다",
        "초기화",
        "확인",
        "닫기",
        "색상 선택",
        "기간",
        "계산 기간",
        "빠른 기간",
        "느린 기간",
        "시그널 기간",
        "이동평균 기간 1",
        "이동평균 기간 2",
        "승수",
        "밴드 폭",
        "데이터 유형",
        "색상",
        "상승 색상",
        "하락 색상",
        "배경",
        "상승 배경",
        "하락 배경",
        "최대",
        "시작",
        "스윙 길이",
        "스윙 라벨 표시",
        "종가로 돌파 확인",
        "채움",
        "속빈",
        "롱",
        "숏",
        "영역 색상",
        "우세 방향",
        "표시",
        "상승/하락 분리",
        "그래프",
        "영역",
        "막대",
        "막대 + 영역",
        "그래프 유형",
        "전체 차트",
        "높이 범위",
        "가격 축",
        "최대 너비",
        "불투명도",
        "위치",
        "왼쪽",
        "오른쪽",
        "행 높이",
        "행 수",
        "가치 영역 표시",
        "가치 영역 색상",
        "가치 영역",
        "블록 색상",
        "셀 크기",
        "상승/하락",
        "블록 색상",
        "단일 색상",
        "하락 블록 색상",
        "전체 프로파일",
        "TPO 높이",
        "가격 스케일",
        "TPO 최대 너비",
        "TPO 불투명도",
        "캔들 / TPO",
        "TPO 위치",
        "가격 행 수",
        "TPO 프로파일",
        "TPO 가치 영역 표시",
        "블록",
        "문자",
        "TPO 스타일",
        "상승 블록 색상",
        "TPO 가치 영역 색상",
        "TPO 가치 영역",
        "실선",
        "파선",
        "점선",
        "구현되지 않은 스타일",
        "렌더링 오류",
        "과거 데이터를 불러오는 중...",
        "현지",
    },
}};

using L = QixChartLocalizations::Language;

// Returns twelve names, January at index 0, so calendar month m is at index m - 1. English and
// Portuguese are written out; the other languages are built from the month number. Entries vary in
// length between languages, from "1月" to "Fevereiro", so a layout can't count on three letters.
QStringList months(L language)
{
    // Filled only by the languages that generate their names in a loop; the written-out lists are
    // returned directly.
    QStringList out;
    // There is no default case, so compilers that check enum switches can point here when a
    // language is added without month names.
    switch (language) {
    case L::en:
        return {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    case L::pt:
        return {"Janeiro", "Fevereiro", QString::fromUtf8("março"), "abril", "Maio", "junho", "julho", "agosto",
            "Setembro", "Outubro", "Novembro", "Dez"};
    // The month number follows the word, so m = 5 gives "Tháng 5". June is the one exception and
    // is spelled out as "Tháng sáu".
    case L::vi:
        for (int m = 1; m <= 12; ++m)
            out << (m == 6 ? QString::fromUtf8("Tháng sáu") : QString::fromUtf8("Tháng %1").arg(m));
        return out;
    // The number comes first and the unit is attached without a space: m = 3 gives "3월".
    case L::ko:
        for (int m = 1; m <= 12; ++m)
            out << QString::fromUtf8("%1월").arg(m);
        return out;
    // Simplified and Traditional Chinese write months identically, so they share one loop: m = 12
    // gives "12月".
    case L::zhCN:
    case L::zhTW:
        for (int m = 1; m <= 12; ++m)
            out << QString::fromUtf8("%1月").arg(m);
        return out;
    }
    // Reached only when the value matches none of the enumerators; the caller then gets an empty
    // list rather than twelve names.
    return out;
}

// One indicator's display data. Both arrays have one column per language, in the same order as the
// text table, and are indexed with the integer value of the language. A null entry has a meaning
// of its own and is not a gap to be filled with an empty string: an empty name would be shown as
// blank, while a null one falls back to the id.
struct IndicatorNames
{
    // Compared exactly with the id passed in, including letter case and inner spaces, so "Volume
    // Profile" matches and "volumeprofile" does not. Changing it breaks the lookup for callers
    // that use the current spelling.
    const char* id;
    // Null suits indicators whose id is an abbreviation used in every language, such as "MACD".
    // "DonChian" fills all six columns with "Donchian" because its id is capitalised differently
    // from the name to be shown.
    std::array<const char*, 6> name; // null: the id itself
    // "Volume" is the entry with nulls in all six columns: its translated name stands alone, with
    // no longer form beneath it.
    std::array<const char*, 6> subtitle; // null row: no subtitle
};

constexpr const char* N = nullptr;

// Columns as kTexts: en, zh_CN, zh_TW, vi, pt, ko.
const IndicatorNames kIndicators[] = {
    {"MA", {N, N, N, N, N, N}, {"Moving Average", "移动平均线", "移動平均線", "Đường trung bình động", "Média móvel", "이동평균"}},
    {"EMA", {N, N, N, N, N, N}, {"Exponential Moving Average", "指数移动平均线", "指數移動平均線", "Đường trung bình động hàm mũ", "Média móvel exponencial", "지수 이동평균"}},
    {"WMA", {N, N, N, N, N, N}, {"Weighted Moving Average", "加权移动平均线", "加權移動平均線", "Đường trung bình động có trọng số", "Média móvel ponderada", "가중 이동평균"}},
    {"BOLL", {N, N, N, N, N, N}, {"Bollinger Bands", "布林带", "布林通道", "Dải Bollinger", "Bandas de Bollinger", "볼린저 밴드"}},
    {"MACD", {N, N, N, N, N, N}, {"Moving Average Convergence Divergence", "指数平滑异同移动平均线", "指數平滑異同移動平均線", "Đường trung bình động hội tụ phân kỳ", "Convergência e divergência de médias móveis", "이동평균 수렴·확산"}},
    {"RSI", {N, N, N, N, N, N}, {"Relative Strength Index", "相对强弱指数", "相對強弱指數", "Chỉ số sức mạnh tương đối", "Índice de força relativa", "상대강도지수"}},
    {"MFI", {N, N, N, N, N, N}, {"Money Flow Index", "资金流量指数", "資金流量指數", "Chỉ số dòng tiền", "Índice de fluxo de dinheiro", "자금 흐름 지수"}},
    {"KDJ", {N, N, N, N, N, N}, {"Stochastic KDJ", "随机指标 KDJ", "隨機指標 KDJ", "Chỉ báo ngẫu nhiên KDJ", "Estocástico KDJ", "스토캐스틱 KDJ"}},
    {"ATR", {N, N, N, N, N, N}, {"Average True Range", "平均真实波幅", "平均真實波幅", "Biên độ dao động trung bình thực", "Amplitude média verdadeira", "평균 실제 범위"}},
    {"CCI", {N, N, N, N, N, N}, {"Commodity Channel Index", "顺势指标", "順勢指標", "Chỉ số kênh hàng hóa", "Índice de canal de commodities", "상품 채널 지수"}},
    {"DonChian", {"Donchian", "Donchian", "Donchian", "Donchian", "Donchian", "Donchian"}, {"Donchian Channel", "唐奇安通道", "唐奇安通道", "Kênh Donchian", "Canal de Donchian", "돈치안 채널"}},
    {"SAR", {N, N, N, N, N, N}, {"Parabolic SAR", "抛物线转向指标", "拋物線轉向指標", "SAR parabol", "SAR parabólico", "파라볼릭 SAR"}},
    {"SuperTrend", {N, N, N, N, N, N}, {"SuperTrend", "超级趋势", "超級趨勢", "SuperTrend", "SuperTrend", "슈퍼트렌드"}},
    {"OBV", {N, N, N, N, N, N}, {"On Balance Volume", "能量潮", "能量潮", "Khối lượng cân bằng", "Volume em equilíbrio", "누적 거래량"}},
    {"VWAP", {N, N, N, N, N, N}, {"Volume Weighted Average Price", "成交量加权平均价", "成交量加權平均價", "Giá trung bình theo khối lượng", "Preço médio ponderado pelo volume", "거래량 가중 평균가"}},
    {"Volume", {"Volume", "成交量", "成交量", "Tập", "Volume", "거래량"}, {N, N, N, N, N, N}},
    {"Volume Profile", {"Volume Profile", "成交量分布", "成交量分佈", "Hồ sơ tập", "Perfil de volume", "거래량 프로파일"}, {"Visible Range Volume Profile", "可见范围成交量分布", "可見範圍成交量分佈", "Hồ sơ tập vùng hiển thị", "Perfil de volume do intervalo visível", "가시 범위 거래량 프로파일"}},
    {"Market Profile", {"Market Profile", "市场分布", "市場分佈", "Hồ sơ thị trường", "Perfil de mercado", "마켓 프로파일"}, {"Time Price Opportunity Profile", "时间价格机会分布", "時間價格機會分佈", "Hồ sơ cơ hội giá theo thời gian", "Perfil de oportunidade de preço no tempo", "시간 가격 기회 프로파일"}},
    {"Market Structure", {"Market Structure", "市场结构", "市場結構", "Cấu trúc thị trường", "Estrutura de mercado", "시장 구조"}, {"Price Action Market Structure", "价格行为市场结构", "價格行為市場結構", "Cấu trúc thị trường theo hành động giá", "Estrutura de mercado por ação do preço", "가격 행동 시장 구조"}},
};

// Linear search over the small table, returning the first match or null if the id is unknown. The
// pointer refers to static data, so callers may keep it and must not free it. Both indicator
// methods below rely on the null result for ids that have no entry.
const IndicatorNames* findIndicator(const QString& id)
{
    for (const IndicatorNames& n : kIndicators)
        if (id == QLatin1String(n.id))
            return &n;
    return nullptr;
}

} // namespace

// Returns the one shared object for a language. The reference stays valid for the rest of the
// program's normal run, and asking twice for the same language yields the same object. The
// argument must be one of the six enumerators, because it is used as an array index without a
// range check.
const QixChartLocalizations& QixChartLocalizations::forLanguage(Language language)
{
    // Built on the first call and kept from then on; C++ guarantees that this initialisation
    // happens once even if several threads arrive together. The elements must follow the enum
    // order, as the position, not the constructor argument, decides which one is returned.
    // Swapping two of them would hand out Korean for Portuguese without any error.
    static const QixChartLocalizations sets[] = {QixChartLocalizations(Language::en), QixChartLocalizations(Language::zhCN),
        QixChartLocalizations(Language::zhTW), QixChartLocalizations(Language::vi), QixChartLocalizations(Language::pt),
        QixChartLocalizations(Language::ko)};
    return sets[int(language)];
}

// Also the fallback for every locale that has no translation of its own.
const QixChartLocalizations& QixChartLocalizations::english()
{
    return forLanguage(Language::en);
}

// Maps language, country and script codes to one of the supported sets; the other two overloads
// end up here. Country and script matter only for Chinese, so "pt" with "BR" and "pt" with "PT"
// give the same texts. Unknown or empty language codes yield English, which means the method
// always returns a usable object.
const QixChartLocalizations& QixChartLocalizations::forLocale(const QString& language, const QString& country,
    const QString& script)
{
    const QString l = language.trimmed().toLower();
    const QString c = country.trimmed().toLower();
    const QString s = script.trimmed().toLower();
    if (l == QLatin1String("zh")) {
        // Either signal is enough for Traditional Chinese: the script code, or a country code for
        // Taiwan, Hong Kong or Macao. The country test is needed because many locale names, such
        // as "zh_TW", carry no script.
        if (s == QLatin1String("hant") || c == QLatin1String("tw") || c == QLatin1String("hk") || c == QLatin1String("mo"))
            return forLanguage(Language::zhTW);
        // Chinese without any of those signals, including a bare "zh", gets the Simplified texts.
        return forLanguage(Language::zhCN);
    }
    if (l == QLatin1String("vi"))
        return forLanguage(Language::vi);
    if (l == QLatin1String("pt"))
        return forLanguage(Language::pt);
    if (l == QLatin1String("ko"))
        return forLanguage(Language::ko);
    // Covers "en" itself as well as every language not handled above, such as "fr" or an empty
    // string.
    return english();
}

// Turns a QLocale into the three codes and passes them on. For Chinese as used in Taiwan these are
// "zh", "TW" and "Hant", and the string overload picks the Traditional texts.
const QixChartLocalizations& QixChartLocalizations::forLocale(const QLocale& locale)
{
    // The C locale stands for no particular human language, so it goes straight to English without
    // building any codes.
    if (locale.language() == QLocale::C)
        return english();
    // The "any" values mean that nothing specific is set. They are passed as empty strings, which
    // match none of the country or script constants in the string overload.
    const QString country = locale.territory() == QLocale::AnyTerritory ? QString() : QLocale::territoryToCode(locale.territory());
    const QString script = locale.script() == QLocale::AnyScript ? QString() : QLocale::scriptToCode(locale.script());
    return forLocale(QLocale::languageToCode(locale.language()), country, script);
}

// Accepts names in either common style, "zh-Hant-HK" or "zh_TW". The first part is the language;
// each later part is classified by its length alone. "zh-Hant-HK" splits into "zh", "Hant" and
// "HK", so the script becomes "Hant", the country "HK", and the result is Traditional Chinese.
const QixChartLocalizations& QixChartLocalizations::forLocale(const QString& locale)
{
    // trimmed() yields a new string, so replacing the hyphens does not alter the caller's
    // argument. Skipping empty parts makes doubled or trailing separators harmless: "pt__BR" gives
    // the same two parts as "pt_BR".
    const QStringList parts = locale.trimmed().replace('-', '_').split('_', Qt::SkipEmptyParts);
    // value(0) returns an empty string when the list is empty, where parts[0] would be an invalid
    // access. Empty input thus ends in English.
    const QString language = parts.value(0);
    QString country, script;
    for (int i = 1; i < parts.size(); ++i) {
        // Script codes have four letters, while country codes have two letters or three digits, so
        // the length separates them and their order does not matter. If there are several
        // four-character parts, the last one wins.
        if (parts[i].size() == 4)
            script = parts[i];
        else if (country.isEmpty())
            country = parts[i];
    }
    return forLocale(language, country, script);
}

// Common lookup behind all the simple getters: the language selects the row, the key the column.
// For Simplified Chinese and K_volume that is row 1, column 4, "成交量". The parameter is a plain int
// because Key exists only inside this file's unnamed namespace. Neither index is checked, so pass
// nothing but Key values below KeyCount. Every call decodes the UTF-8 bytes into a new QString, so
// code that draws the same label very often may want to keep the result.
QString QixChartLocalizations::text(int key) const
{
    return QString::fromUtf8(kTexts[int(m_language)][key]);
}

// Each of these getters passes its own key to text() and holds no state. A new one needs a key in
// the enum, a string in the same position of all six rows, and a declaration in the class.
QString QixChartLocalizations::open() const { return text(K_open); }
QString QixChartLocalizations::high() const { return text(K_high); }
QString QixChartLocalizations::low() const { return text(K_low); }
QString QixChartLocalizations::close() const { return text(K_close); }
QString QixChartLocalizations::volume() const { return text(K_volume); }
// The full word, "Open" in English, where open() gives just "O".
QString QixChartLocalizations::priceSourceOpen() const { return text(K_priceSourceOpen); }
QString QixChartLocalizations::priceSourceHigh() const { return text(K_priceSourceHigh); }
QString QixChartLocalizations::priceSourceLow() const { return text(K_priceSourceLow); }
QString QixChartLocalizations::priceSourceClose() const { return text(K_priceSourceClose); }
QString QixChartLocalizations::entryPricePrefix() const { return text(K_entryPricePrefix); }
QString QixChartLocalizations::takeProfitPrefix() const { return text(K_takeProfitPrefix); }
QString QixChartLocalizations::stopLossPrefix() const { return text(K_stopLossPrefix); }
QString QixChartLocalizations::trigger() const { return text(K_trigger); }
QString QixChartLocalizations::depthTooltip() const { return text(K_depthTooltip); }
QString QixChartLocalizations::quickTradeTooltip() const { return text(K_quickTradeTooltip); }
QString QixChartLocalizations::perpetual() const { return text(K_perpetual); }
QString QixChartLocalizations::buy() const { return text(K_buy); }
QString QixChartLocalizations::sell() const { return text(K_sell); }
QString QixChartLocalizations::amountHint() const { return text(K_amountHint); }
QString QixChartLocalizations::show() const { return text(K_show); }
QString QixChartLocalizations::hide() const { return text(K_hide); }
QString QixChartLocalizations::expand() const { return text(K_expand); }
QString QixChartLocalizations::collapse() const { return text(K_collapse); }
QString QixChartLocalizations::settings() const { return text(K_settings); }
// Named deleteText because delete is a reserved word in C++ and can't be a method name.
QString QixChartLocalizations::deleteText() const { return text(K_delete); }
QString QixChartLocalizations::moveUp() const { return text(K_moveUp); }
QString QixChartLocalizations::maximize() const { return text(K_maximize); }
QString QixChartLocalizations::restore() const { return text(K_restore); }
QString QixChartLocalizations::indicatorNoConfigurableItems() const { return text(K_indicatorNoConfigurableItems); }
QString QixChartLocalizations::resetDefaults() const { return text(K_resetDefaults); }
QString QixChartLocalizations::confirm() const { return text(K_confirm); }
// For a button or command; the price word comes from priceSourceClose() and its abbreviation from
// close().
QString QixChartLocalizations::closeAction() const { return text(K_closeAction); }
QString QixChartLocalizations::selectColor() const { return text(K_selectColor); }
QString QixChartLocalizations::period() const { return text(K_period); }
QString QixChartLocalizations::calculationPeriod() const { return text(K_calculationPeriod); }
QString QixChartLocalizations::fastPeriod() const { return text(K_fastPeriod); }
QString QixChartLocalizations::slowPeriod() const { return text(K_slowPeriod); }
QString QixChartLocalizations::signalPeriod() const { return text(K_signalPeriod); }
QString QixChartLocalizations::movingAveragePeriod1() const { return text(K_movingAveragePeriod1); }
QString QixChartLocalizations::movingAveragePeriod2() const { return text(K_movingAveragePeriod2); }
QString QixChartLocalizations::multiplier() const { return text(K_multiplier); }
QString QixChartLocalizations::bandWidth() const { return text(K_bandWidth); }
QString QixChartLocalizations::dataType() const { return text(K_dataType); }
QString QixChartLocalizations::color() const { return text(K_color); }
QString QixChartLocalizations::upColor() const { return text(K_upColor); }
QString QixChartLocalizations::downColor() const { return text(K_downColor); }
QString QixChartLocalizations::background() const { return text(K_background); }
QString QixChartLocalizations::upBackground() const { return text(K_upBackground); }
QString QixChartLocalizations::downBackground() const { return text(K_downBackground); }
QString QixChartLocalizations::maximum() const { return text(K_maximum); }
QString QixChartLocalizations::start() const { return text(K_start); }
QString QixChartLocalizations::swingLength() const { return text(K_swingLength); }
QString QixChartLocalizations::showSwingLabels() const { return text(K_showSwingLabels); }
QString QixChartLocalizations::confirmBreakByClose() const { return text(K_confirmBreakByClose); }
QString QixChartLocalizations::solid() const { return text(K_solid); }
QString QixChartLocalizations::hollow() const { return text(K_hollow); }
// The suffix is needed here and in shortLabel(), since long and short are C++ keywords.
QString QixChartLocalizations::longLabel() const { return text(K_longLabel); }
QString QixChartLocalizations::shortLabel() const { return text(K_shortLabel); }
QString QixChartLocalizations::volumeProfileAreaColor() const { return text(K_volumeProfileAreaColor); }
QString QixChartLocalizations::volumeProfileDisplayDominant() const { return text(K_volumeProfileDisplayDominant); }
QString QixChartLocalizations::volumeProfileDisplayMode() const { return text(K_volumeProfileDisplayMode); }
QString QixChartLocalizations::volumeProfileDisplaySplit() const { return text(K_volumeProfileDisplaySplit); }
QString QixChartLocalizations::volumeProfileGraph() const { return text(K_volumeProfileGraph); }
QString QixChartLocalizations::volumeProfileGraphArea() const { return text(K_volumeProfileGraphArea); }
QString QixChartLocalizations::volumeProfileGraphBars() const { return text(K_volumeProfileGraphBars); }
QString QixChartLocalizations::volumeProfileGraphBarsArea() const { return text(K_volumeProfileGraphBarsArea); }
QString QixChartLocalizations::volumeProfileGraphStyle() const { return text(K_volumeProfileGraphStyle); }
QString QixChartLocalizations::volumeProfileHeightFull() const { return text(K_volumeProfileHeightFull); }
QString QixChartLocalizations::volumeProfileHeightMode() const { return text(K_volumeProfileHeightMode); }
QString QixChartLocalizations::volumeProfileHeightPriceScale() const { return text(K_volumeProfileHeightPriceScale); }
QString QixChartLocalizations::volumeProfileMaxWidth() const { return text(K_volumeProfileMaxWidth); }
QString QixChartLocalizations::volumeProfileOpacity() const { return text(K_volumeProfileOpacity); }
QString QixChartLocalizations::volumeProfilePosition() const { return text(K_volumeProfilePosition); }
QString QixChartLocalizations::volumeProfilePositionLeft() const { return text(K_volumeProfilePositionLeft); }
QString QixChartLocalizations::volumeProfilePositionRight() const { return text(K_volumeProfilePositionRight); }
QString QixChartLocalizations::volumeProfileRowHeight() const { return text(K_volumeProfileRowHeight); }
QString QixChartLocalizations::volumeProfileRows() const { return text(K_volumeProfileRows); }
QString QixChartLocalizations::volumeProfileShowValueArea() const { return text(K_volumeProfileShowValueArea); }
QString QixChartLocalizations::volumeProfileValueAreaColor() const { return text(K_volumeProfileValueAreaColor); }
// Returns the setting's label only; the percentage itself has to come from the caller.
QString QixChartLocalizations::volumeProfileValueAreaPercent() const { return text(K_volumeProfileValueAreaPercent); }
QString QixChartLocalizations::marketProfileBlockColor() const { return text(K_marketProfileBlockColor); }
QString QixChartLocalizations::marketProfileCellSize() const { return text(K_marketProfileCellSize); }
QString QixChartLocalizations::marketProfileColorByDirection() const { return text(K_marketProfileColorByDirection); }
QString QixChartLocalizations::marketProfileColorMode() const { return text(K_marketProfileColorMode); }
QString QixChartLocalizations::marketProfileColorSingle() const { return text(K_marketProfileColorSingle); }
QString QixChartLocalizations::marketProfileDownColor() const { return text(K_marketProfileDownColor); }
QString QixChartLocalizations::marketProfileHeightFull() const { return text(K_marketProfileHeightFull); }
QString QixChartLocalizations::marketProfileHeightMode() const { return text(K_marketProfileHeightMode); }
QString QixChartLocalizations::marketProfileHeightPriceScale() const { return text(K_marketProfileHeightPriceScale); }
QString QixChartLocalizations::marketProfileMaxWidth() const { return text(K_marketProfileMaxWidth); }
QString QixChartLocalizations::marketProfileOpacity() const { return text(K_marketProfileOpacity); }
// The label for the number of candles per TPO, not for a length of time.
QString QixChartLocalizations::marketProfilePeriodSize() const { return text(K_marketProfilePeriodSize); }
QString QixChartLocalizations::marketProfilePosition() const { return text(K_marketProfilePosition); }
QString QixChartLocalizations::marketProfileRows() const { return text(K_marketProfileRows); }
QString QixChartLocalizations::marketProfileSettings() const { return text(K_marketProfileSettings); }
QString QixChartLocalizations::marketProfileShowValueArea() const { return text(K_marketProfileShowValueArea); }
QString QixChartLocalizations::marketProfileTpoBlocks() const { return text(K_marketProfileTpoBlocks); }
QString QixChartLocalizations::marketProfileTpoLetters() const { return text(K_marketProfileTpoLetters); }
QString QixChartLocalizations::marketProfileTpoStyle() const { return text(K_marketProfileTpoStyle); }
QString QixChartLocalizations::marketProfileUpColor() const { return text(K_marketProfileUpColor); }
QString QixChartLocalizations::marketProfileValueAreaColor() const { return text(K_marketProfileValueAreaColor); }
QString QixChartLocalizations::marketProfileValueAreaPercent() const { return text(K_marketProfileValueAreaPercent); }
// Not interchangeable with solid(), which returns the fill word instead of the line word.
QString QixChartLocalizations::lineStyleSolid() const { return text(K_lineStyleSolid); }
QString QixChartLocalizations::lineStyleDashed() const { return text(K_lineStyleDashed); }
QString QixChartLocalizations::lineStyleDotted() const { return text(K_lineStyleDotted); }
QString QixChartLocalizations::styleNotImplemented() const { return text(K_styleNotImplemented); }
QString QixChartLocalizations::renderError() const { return text(K_renderError); }
QString QixChartLocalizations::loadingHistory() const { return text(K_loadingHistory); }
QString QixChartLocalizations::localTimeZoneLabel() const { return text(K_localTimeZoneLabel); }

// Gives twelve entries with January first, as built by months(); the list is created anew on every
// call.
QStringList QixChartLocalizations::monthShortNames() const
{
    return months(m_language);
}

// Builds a two-line text with the caller's message on the first line. For English and a message of
// "X" the result is "Chart style: X", a line break, then the note in parentheses. The message is
// inserted as it is and not translated.
QString QixChartLocalizations::chartPlaceholder(const QString& message) const
{
    switch (m_language) {
    case Language::ko:
        return QString::fromUtf8("차트 스타일: ") + message + '\n' + QString::fromUtf8("(구체적인 그리기 로직이 필요합니다)");
    case Language::zhCN:
        return QString::fromUtf8("图表样式: ") + message + '\n' + QString::fromUtf8("(需实现具体的绘制逻辑)");
    case Language::zhTW:
        return QString::fromUtf8("圖表樣式: ") + message + " \n" + QString::fromUtf8(" (需實現具體的繪製邏輯)");
    // English, Vietnamese and Portuguese share the English wording, so a newly added language
    // would also get it without a compiler warning.
    default:
        return QStringLiteral("Chart style: ") + message + '\n' + QStringLiteral("(Concrete painting logic is required)");
    }
}

// Always gives the caller something to show: the translated name if the table has one, otherwise
// the id unchanged. "Volume" in Korean gives "거래량", "RSI" gives "RSI" in every language, and an
// unknown id such as "ma" comes back as "ma".
QString QixChartLocalizations::indicatorDisplayName(const QString& indicatorId) const
{
    const IndicatorNames* n = findIndicator(indicatorId);
    // The null test on n must come first, as the second condition dereferences it. Unknown ids and
    // null name columns share the same fallback.
    if (!n || !n->name[int(m_language)])
        return indicatorId;
    return QString::fromUtf8(n->name[int(m_language)]);
}

// Unlike the display name there is no fallback text: an unknown id and an indicator without a
// subtitle both give an empty optional, and a caller can't tell the two apart. "EMA" in English
// gives "Exponential Moving Average", while "Volume" gives no value.
std::optional<QString> QixChartLocalizations::indicatorSubtitle(const QString& indicatorId) const
{
    const IndicatorNames* n = findIndicator(indicatorId);
    if (!n || !n->subtitle[int(m_language)])
        return std::nullopt;
    return QString::fromUtf8(n->subtitle[int(m_language)]);
}

// Builds the label for adding an alert at a price. Every language assembles its own sentence
// because word order differs and a translated prefix alone would not be enough. Symbol and price
// go in exactly as passed, so the price must already be formatted. Since the parts are joined and
// not filled in through arg(), a percent sign in a symbol has no special effect.
QString QixChartLocalizations::crosshairPriceAlertLabel(const QString& symbol, const QString& price) const
{
    switch (m_language) {
    case Language::ko:
        // The Korean ending is a particle attached directly to the price, hence no leading space:
        // "ABC" and "100" give "ABC 100에 알림 추가".
        return symbol + ' ' + price + QString::fromUtf8("에 알림 추가");
    case Language::pt:
        return QStringLiteral("Adicionar alerta em ") + symbol + " a " + price;
    case Language::vi:
        return QString::fromUtf8("Thêm cảnh báo cho ") + symbol + QString::fromUtf8(" tại ") + price;
    case Language::zhCN:
        return QString::fromUtf8("在 ") + symbol + QString::fromUtf8(" 价格 ") + price + QString::fromUtf8(" 添加提醒");
    case Language::zhTW:
        return QString::fromUtf8("在 ") + symbol + QString::fromUtf8(" 價格 ") + price + QString::fromUtf8(" 新增提醒");
    // Leaves the switch for the English return below it, which also ensures that every path
    // through the function returns a string.
    case Language::en:
        break;
    }
    return QStringLiteral("Add alert on ") + symbol + " at " + price;
}

// Label for a limit buy order, with symbol and price inserted unchanged. It is the counterpart of
// crosshairLimitSellLabel(), and the two should keep the same structure in each language, since
// only the buy or sell word differs.
QString QixChartLocalizations::crosshairLimitBuyLabel(const QString& symbol, const QString& price) const
{
    switch (m_language) {
    case Language::ko:
        // Here the Korean text starts with a space because a separate word follows the price,
        // unlike the particle in the alert label.
        return symbol + ' ' + price + QString::fromUtf8(" 지정가 매수");
    case Language::pt:
        return QStringLiteral("Comprar ") + symbol + " @ " + price + " limite";
    case Language::vi:
        // QStringLiteral serves the plain ASCII parts, while accented text goes through fromUtf8.
        // That is why "Mua " here and "Bán " in the sell label are written differently.
        return QStringLiteral("Mua ") + symbol + " @ " + price + QString::fromUtf8(" giới hạn");
    case Language::zhCN:
        // Chinese names the price before the symbol: "ABC" at "100" becomes "以 100 限价买入 ABC".
        return QString::fromUtf8("以 ") + price + QString::fromUtf8(" 限价买入 ") + symbol;
    case Language::zhTW:
        return QString::fromUtf8("以 ") + price + QString::fromUtf8(" 限價買入 ") + symbol;
    case Language::en:
        break;
    }
    return QStringLiteral("Buy ") + symbol + " @ " + price + " limit";
}

// Limit sell version of the label above, with the same word order per language. In English "ABC"
// and "100" give "Sell ABC @ 100 limit".
QString QixChartLocalizations::crosshairLimitSellLabel(const QString& symbol, const QString& price) const
{
    switch (m_language) {
    case Language::ko:
        return symbol + ' ' + price + QString::fromUtf8(" 지정가 매도");
    case Language::pt:
        return QStringLiteral("Vender ") + symbol + " @ " + price + " limite";
    case Language::vi:
        return QString::fromUtf8("Bán ") + symbol + " @ " + price + QString::fromUtf8(" giới hạn");
    case Language::zhCN:
        return QString::fromUtf8("以 ") + price + QString::fromUtf8(" 限价卖出 ") + symbol;
    case Language::zhTW:
        return QString::fromUtf8("以 ") + price + QString::fromUtf8(" 限價賣出 ") + symbol;
    case Language::en:
        break;
    }
    return QStringLiteral("Sell ") + symbol + " @ " + price + " limit";
}

// The same in every language, as m_language is not consulted: 2 gives "2px" and 0 gives "0px".
// QString::number adds no digit grouping, and the value is not limited to a range.
QString QixChartLocalizations::lineWidthValue(int width) const
{
    return QString::number(width) + QStringLiteral("px");
}

} // namespace qix
