/*
 * Holds the translated texts of the indicator settings and looks them up by key or by an
 * indicator's instance name. Every lookup picks a row first and then a column, and the column
 * comes from the language of the chart's localizations. Keyed texts sit in a table indexed
 * directly by the enum value, so the order of its rows must follow the order of the keys. Names
 * and subtitles sit in two small tables searched from the front, with a different fallback for
 * each when the name is not found. The tables are constant, and a language change in the
 * localizations shows with the next lookup.
 */
#include "widget/indicator_settings/indicator_settings_texts.h"

#include <array>

namespace qix {

namespace {

using Row = std::array<const char*, 6>;

// Columns: en, zh_CN, zh_TW, vi, pt, ko.
constexpr std::array<Row, IndicatorSettingsTexts::KeyCount> kTexts = {{
    {"Settings", "设置", "設定", "Cài đặt", "Definições", "설정"},
    {"Reset", "重置", "重置", "Đặt lại", "Repor", "초기화"},
    {"This indicator has no configurable options", "该指标没有可配置的选项", "該指標沒有可設定的選項", "Chỉ báo này không có tùy chọn cấu hình", "Este indicador não tem opções configuráveis", "이 지표에는 설정할 항목이 없습니다"},
    {"Period", "周期", "週期", "Chu kỳ", "Período", "기간"},
    {"Up Color", "上涨颜色", "上漲顏色", "Màu tăng", "Cor de subida", "상승 색상"},
    {"Down Color", "下跌颜色", "下跌顏色", "Màu giảm", "Cor de descida", "하락 색상"},
    {"Long", "多头", "多頭", "Mua", "Compra", "롱"},
    {"Short", "空头", "空頭", "Bán", "Venda", "숏"},
    {"Solid", "实心", "實心", "Đặc", "Sólido", "채움"},
    {"Hollow", "空心", "空心", "Rỗng", "Oco", "빈 막대"},
    {"Graph", "图形", "圖形", "Đồ thị", "Gráfico", "그래프"},
    {"Graph Type", "图形类型", "圖形類型", "Kiểu đồ thị", "Tipo de gráfico", "그래프 유형"},
    {"Bars", "柱状", "柱狀", "Cột", "Barras", "막대"},
    {"Area", "面积", "面積", "Vùng", "Área", "영역"},
    {"Bars + Area", "柱状 + 面积", "柱狀 + 面積", "Cột + Vùng", "Barras + Área", "막대 + 영역"},
    {"Height Range", "高度范围", "高度範圍", "Phạm vi chiều cao", "Intervalo de altura", "높이 범위"},
    {"Full Chart", "整个图表", "整個圖表", "Toàn biểu đồ", "Gráfico inteiro", "전체 차트"},
    {"Price Scale", "价格刻度", "價格刻度", "Thang giá", "Escala de preço", "가격 축"},
    {"Rows", "行数", "行數", "Số hàng", "Linhas", "행 수"},
    {"Value Area", "价值区", "價值區", "Vùng giá trị", "Área de valor", "가치 영역"},
    {"Max Width", "最大宽度", "最大寬度", "Độ rộng tối đa", "Largura máxima", "최대 너비"},
    {"Row Height", "行高", "行高", "Chiều cao hàng", "Altura da linha", "행 높이"},
    {"Opacity", "不透明度", "不透明度", "Độ mờ", "Opacidade", "불투명도"},
    {"Position", "位置", "位置", "Vị trí", "Posição", "위치"},
    {"Right", "右侧", "右側", "Phải", "Direita", "오른쪽"},
    {"Left", "左侧", "左側", "Trái", "Esquerda", "왼쪽"},
    {"Display", "显示", "顯示", "Hiển thị", "Apresentação", "표시"},
    {"Split Up/Down", "拆分涨跌", "拆分漲跌", "Tách tăng/giảm", "Separar subida/descida", "상승/하락 분리"},
    {"Dominant Side", "主导方向", "主導方向", "Bên chiếm ưu thế", "Lado dominante", "우세 방향"},
    {"Show Value Area", "显示价值区", "顯示價值區", "Hiện vùng giá trị", "Mostrar área de valor", "가치 영역 표시"},
    {"Area Color", "面积颜色", "面積顏色", "Màu vùng", "Cor da área", "영역 색상"},
    {"Value Area Color", "价值区颜色", "價值區顏色", "Màu vùng giá trị", "Cor da área de valor", "가치 영역 색상"},
    {"TPO Profile", "TPO 分布", "TPO 分佈", "Hồ sơ TPO", "Perfil TPO", "TPO 프로파일"},
    {"TPO Style", "TPO 样式", "TPO 樣式", "Kiểu TPO", "Estilo TPO", "TPO 스타일"},
    {"Letters", "字母", "字母", "Chữ cái", "Letras", "문자"},
    {"Blocks", "方块", "方塊", "Khối", "Blocos", "블록"},
    {"TPO Height", "TPO 高度", "TPO 高度", "Chiều cao TPO", "Altura TPO", "TPO 높이"},
    {"Full Profile", "完整分布", "完整分佈", "Toàn hồ sơ", "Perfil completo", "전체 프로파일"},
    {"Price Scale", "价格刻度", "價格刻度", "Thang giá", "Escala de preço", "가격 축"},
    {"Price Rows", "价格行数", "價格行數", "Số hàng giá", "Linhas de preço", "가격 행 수"},
    {"Candles / TPO", "K线 / TPO", "K線 / TPO", "Nến / TPO", "Velas / TPO", "캔들 / TPO"},
    {"TPO Value Area", "TPO 价值区", "TPO 價值區", "Vùng giá trị TPO", "Área de valor TPO", "TPO 가치 영역"},
    {"TPO Max Width", "TPO 最大宽度", "TPO 最大寬度", "Độ rộng tối đa TPO", "Largura máxima TPO", "TPO 최대 너비"},
    {"Cell Size", "单元大小", "單元大小", "Kích thước ô", "Tamanho da célula", "셀 크기"},
    {"TPO Opacity", "TPO 不透明度", "TPO 不透明度", "Độ mờ TPO", "Opacidade TPO", "TPO 불투명도"},
    {"TPO Position", "TPO 位置", "TPO 位置", "Vị trí TPO", "Posição TPO", "TPO 위치"},
    {"Right", "右侧", "右側", "Phải", "Direita", "오른쪽"},
    {"Left", "左侧", "左側", "Trái", "Esquerda", "왼쪽"},
    {"Block Colors", "方块颜色", "方塊顏色", "Màu khối", "Cores dos blocos", "블록 색상"},
    {"Up/Down", "涨/跌", "漲/跌", "Tăng/Giảm", "Subida/Descida", "상승/하락"},
    {"Single Color", "单一颜色", "單一顏色", "Một màu", "Cor única", "단일 색상"},
    {"Show TPO Value Area", "显示 TPO 价值区", "顯示 TPO 價值區", "Hiện vùng giá trị TPO", "Mostrar área de valor TPO", "TPO 가치 영역 표시"},
    {"Up Block Color", "上涨方块颜色", "上漲方塊顏色", "Màu khối tăng", "Cor do bloco de subida", "상승 블록 색상"},
    {"Down Block Color", "下跌方块颜色", "下跌方塊顏色", "Màu khối giảm", "Cor do bloco de descida", "하락 블록 색상"},
    {"Block Color", "方块颜色", "方塊顏色", "Màu khối", "Cor do bloco", "블록 색상"},
    {"TPO Value Area Color", "TPO 价值区颜色", "TPO 價值區顏色", "Màu vùng giá trị TPO", "Cor da área de valor TPO", "TPO 가치 영역 색상"},
    {"Data Type", "数据类型", "資料類型", "Loại dữ liệu", "Tipo de dados", "데이터 유형"},
    {"Fast Period", "快线周期", "快線週期", "Chu kỳ nhanh", "Período rápido", "단기 기간"},
    {"Slow Period", "慢线周期", "慢線週期", "Chu kỳ chậm", "Período lento", "장기 기간"},
    {"Signal Period", "信号周期", "信號週期", "Chu kỳ tín hiệu", "Período do sinal", "시그널 기간"},
    {"Calculation Period", "计算周期", "計算週期", "Chu kỳ tính", "Período de cálculo", "계산 기간"},
    {"Moving Avg Period 1", "移动平均周期 1", "移動平均週期 1", "Chu kỳ TB động 1", "Período da média 1", "이동평균 기간 1"},
    {"Moving Avg Period 2", "移动平均周期 2", "移動平均週期 2", "Chu kỳ TB động 2", "Período da média 2", "이동평균 기간 2"},
    {"Band Width", "带宽", "帶寬", "Độ rộng dải", "Largura da banda", "밴드 폭"},
    {"Background", "背景", "背景", "Nền", "Fundo", "배경"},
    {"Multiplier", "乘数", "乘數", "Hệ số", "Multiplicador", "배수"},
    {"Up Background", "上涨背景", "上漲背景", "Nền tăng", "Fundo de subida", "상승 배경"},
    {"Down Background", "下跌背景", "下跌背景", "Nền giảm", "Fundo de descida", "하락 배경"},
    {"Start", "起始", "起始", "Bắt đầu", "Início", "시작"},
    {"Max", "最大", "最大", "Tối đa", "Máx.", "최대"},
    {"Swing Length", "摆动长度", "擺動長度", "Độ dài sóng", "Comprimento do swing", "스윙 길이"},
    {"Confirm Break by Close", "收盘确认突破", "收盤確認突破", "Xác nhận phá vỡ bằng giá đóng cửa", "Confirmar rutura pelo fecho", "종가로 돌파 확인"},
    {"Show Swing Labels", "显示摆动标签", "顯示擺動標籤", "Hiện nhãn sóng", "Mostrar etiquetas de swing", "스윙 라벨 표시"},
}};

// One entry of the name tables: the instance name to search for and its text in the six languages.
// The text is a Row like those of kTexts, so column() serves all three tables.
struct Named
{
    // Compared as a whole and with case, so it must be spelled exactly like the instance name:
    // "DonChian" is found, "Donchian" is not. It is never shown itself.
    const char* name;
    Row text;
};

// Subtitles by instance name. An indicator without an entry simply gets no subtitle; "Volume", for
// one, has a display name below but no line here. The order does not matter as long as each name
// occurs once, because the search stops at the first match.
constexpr Named kSubtitles[] = {
    {"MA", {"Moving Average", "移动平均线", "移動平均線", "Đường trung bình động", "Média móvel", "이동평균"}},
    {"EMA", {"Exponential Moving Average", "指数移动平均线", "指數移動平均線", "Đường trung bình động lũy thừa", "Média móvel exponencial", "지수 이동평균"}},
    {"WMA", {"Weighted Moving Average", "加权移动平均线", "加權移動平均線", "Đường trung bình động có trọng số", "Média móvel ponderada", "가중 이동평균"}},
    {"BOLL", {"Bollinger Bands", "布林带", "布林帶", "Dải Bollinger", "Bandas de Bollinger", "볼린저 밴드"}},
    {"MACD", {"Moving Average Convergence Divergence", "指数平滑异同移动平均线", "指數平滑異同移動平均線", "Phân kỳ hội tụ trung bình động", "Convergência e divergência de médias móveis", "이동평균 수렴·확산"}},
    {"RSI", {"Relative Strength Index", "相对强弱指数", "相對強弱指數", "Chỉ số sức mạnh tương đối", "Índice de força relativa", "상대강도지수"}},
    {"MFI", {"Money Flow Index", "资金流量指数", "資金流量指數", "Chỉ số dòng tiền", "Índice de fluxo de dinheiro", "자금흐름지수"}},
    {"KDJ", {"Stochastic KDJ", "随机指标 KDJ", "隨機指標 KDJ", "Stochastic KDJ", "Estocástico KDJ", "스토캐스틱 KDJ"}},
    {"ATR", {"Average True Range", "平均真实波幅", "平均真實波幅", "Biên độ thực trung bình", "Amplitude média verdadeira", "평균 실제 범위"}},
    {"CCI", {"Commodity Channel Index", "顺势指标", "順勢指標", "Chỉ số kênh hàng hóa", "Índice de canal de commodities", "상품채널지수"}},
    {"DonChian", {"Donchian Channel", "唐奇安通道", "唐奇安通道", "Kênh Donchian", "Canal de Donchian", "돈치안 채널"}},
    {"SAR", {"Parabolic SAR", "抛物线转向", "拋物線轉向", "Parabolic SAR", "SAR parabólico", "파라볼릭 SAR"}},
    {"SuperTrend", {"SuperTrend", "超级趋势", "超級趨勢", "SuperTrend", "SuperTrend", "슈퍼트렌드"}},
    {"OBV", {"On Balance Volume", "能量潮", "能量潮", "Khối lượng cân bằng", "Volume em equilíbrio", "온밸런스 볼륨"}},
    {"VWAP", {"Volume Weighted Average Price", "成交量加权平均价", "成交量加權平均價", "Giá trung bình theo khối lượng", "Preço médio ponderado pelo volume", "거래량 가중 평균가"}},
    {"Volume Profile", {"Visible Range Volume Profile", "可见范围成交量分布", "可見範圍成交量分佈", "Hồ sơ khối lượng vùng hiển thị", "Perfil de volume do intervalo visível", "가시 범위 거래량 프로파일"}},
    {"Market Profile", {"Time Price Opportunity Profile", "时间价格机会分布", "時間價格機會分佈", "Hồ sơ cơ hội giá theo thời gian", "Perfil de oportunidade de preço e tempo", "시간 가격 기회 프로파일"}},
    {"Market Structure", {"Price Action Market Structure", "价格行为市场结构", "價格行為市場結構", "Cấu trúc thị trường theo hành động giá", "Estrutura de mercado por ação do preço", "가격 행동 시장 구조"}},
};

// Only names whose shown form differs from the instance name in at least one language need an
// entry. "MA" has none and is shown as "MA" everywhere, while "Volume" is here because it is
// translated, even though its English text is the same.
constexpr Named kDisplayNames[] = {
    {"DonChian", {"Donchian", "唐奇安", "唐奇安", "Donchian", "Donchian", "돈치안"}},
    {"Volume", {"Volume", "成交量", "成交量", "Khối lượng", "Volume", "거래량"}},
    {"Volume Profile", {"Volume Profile", "成交量分布", "成交量分佈", "Hồ sơ khối lượng", "Perfil de volume", "거래량 프로파일"}},
    {"Market Profile", {"Market Profile", "市场分布", "市場分佈", "Hồ sơ thị trường", "Perfil de mercado", "마켓 프로파일"}},
    {"Market Structure", {"Market Structure", "市场结构", "市場結構", "Cấu trúc thị trường", "Estrutura de mercado", "시장 구조"}},
};

// Turns the chart's language into a column index. The cast relies on the language values running
// from 0 to 5 in the column order of the tables, from en at 0 to ko at 5. A language added or
// moved in that enum needs the same change in the Row size and in every row, or the lookups read
// the wrong column.
int column(const QixChartLocalizations& t)
{
    return int(t.language());
}

} // namespace

QString IndicatorSettingsTexts::text(Key key) const
{
    // Turns away KeyCount, which is one past the last row, and any integer cast to Key from
    // outside the range. The array's operator[] does not check its index, so this has to come
    // before the lookup.
    if (key < 0 || key >= KeyCount)
        return {};
    // The key period has the value 3, so in column 1 this reads kTexts[3][1], which is "周期". The
    // literals are decoded as UTF-8; reading them as Latin-1 would garble the accented, Chinese
    // and Korean texts. The result owns its characters and does not point into the table.
    return QString::fromUtf8(kTexts[size_t(key)][size_t(column(m_chart))]);
}

// Falls back to the name itself, so an indicator without a translation still has a title. In
// English "DonChian" gives "Donchian", and "RSI", which has no entry, comes back as "RSI".
QString IndicatorSettingsTexts::indicatorDisplayName(const QString& name) const
{
    for (const Named& n : kDisplayNames) {
        // The names in the table are plain ASCII, so they can be compared as Latin-1 without first
        // building a QString for each entry. The comparison covers the whole text: "Volume" does
        // not match the entry "Volume Profile".
        if (name == QLatin1String(n.name))
            return QString::fromUtf8(n.text[size_t(column(m_chart))]);
    }
    return name;
}

// Searches like indicatorDisplayName(), but an unknown name gives an empty text instead of the
// name, since repeating the title as a subtitle would tell the reader nothing. Pass the instance
// name, not the translated display name, which would match no entry in most languages.
QString IndicatorSettingsTexts::indicatorSubtitle(const QString& name) const
{
    for (const Named& n : kSubtitles) {
        if (name == QLatin1String(n.name))
            return QString::fromUtf8(n.text[size_t(column(m_chart))]);
    }
    // An empty result means that there is no subtitle; callers can test for it with isEmpty().
    return {};
}

} // namespace qix
