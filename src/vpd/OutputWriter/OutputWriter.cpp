/*
 * Creates the single writer instance for the configured output type and drives it through a
 * report. initialize picks the format and opens the file, writeTableGroup calls the format's hooks
 * in order, and cleanup deletes the instance, which closes the file. The first hook to return a
 * code other than 0 stops the sequence and prevents the commit. writeTableGroup needs an
 * initialize that returned 0, because m_Writer is null until the file is open.
 */
#include "OutputWriter/OutputWriter.h"

#include "Common/Configuration/Configuration.h"
#include "OutputWriter/MifWriter.h"
#include "OutputWriter/PifWriter.h"
#include "OutputWriter/XmlWriter.h"

#include <qor/ErrorManager.h>
#include <qor/Trace.h>

#include <cassert>

namespace OutputWriter {

OutputWriter* OutputWriter::m_Instance = nullptr;

OutputWriter::OutputWriter() : m_Writer(nullptr) {
    Trace trace(Tracer::getInstance(Tracer::System), "OutputWriter::OutputWriter()");
}

OutputWriter::~OutputWriter() {
    Trace trace(Tracer::getInstance(Tracer::System), "OutputWriter::~OutputWriter()");
    // m_Writer is still null if the open failed, since initialize assigns it only afterwards.
    if (m_Writer != nullptr) {
        m_Writer->close();
        delete m_Writer;
        m_Writer = nullptr;
    }
}

long OutputWriter::initialize() {
    Trace trace(Tracer::getInstance(Tracer::System), "OutputWriter::initialize()");
    ErrorScope errors(trace);
    // An existing instance counts as ready, even one whose open failed, so a caller must run
    // cleanup after a failure before trying again.
    if (m_Instance != nullptr) {
        return 0;
    }
    const Configuration::Configuration* configuration = Configuration::Configuration::getInstance();
    assert(configuration != 0);

    Writer::Encoding encoding;
    switch (configuration->getOutputType()) {
        case Configuration::XML:
            m_Instance = new XmlWriter();
            TRACE_INFO(trace) << "Output type XML, encoding UTF-8";
            encoding = Writer::UTF8;
            break;
        case Configuration::PIF:
            m_Instance = new PifWriter();
            TRACE_INFO(trace) << "Output type PIF, encoding UTF-8";
            encoding = Writer::UTF8;
            break;
        case Configuration::MIF:
            m_Instance = new MifWriter();
            TRACE_INFO(trace) << "Output type MIF, encoding ANSI";
            encoding = Writer::ANSI;
            break;
        default:
            TRACE_ERROR(trace) << "Unsupported output type required";
            return QOR_FAIL(errors, UnsupportedOutputType);
    }

    const String& fileName = configuration->getOutputFile();
    Writer* writer = new Writer(fileName);
    writer->setEncoding(encoding);
    TRACE_INFO(trace) << "Opening the output file " << fileName;
    const long r = writer->open();
    if (r != 0) {
        // The failure text comes from the writer, so it has to be traced before the delete.
        TRACE_ERROR(trace) << "Unable to open the output file " << fileName << " (err = " << r
                           << "): " << writer->getFailure();
        delete writer;
        return errors.pass(r);
    }
    // Ownership passes to the instance here; its destructor closes and deletes the writer.
    m_Instance->m_Writer = writer;
    return 0;
}

long OutputWriter::cleanup() {
    Trace trace(Tracer::getInstance(Tracer::System), "OutputWriter::cleanup()");
    // Deleting null does nothing, so this also works without an instance; the reset to null lets a
    // later initialize create a new one.
    delete m_Instance;
    m_Instance = nullptr;
    return 0;
}

long OutputWriter::writeTableGroup(Data::Table::TableGroup& group) {
    Trace trace(Tracer::getInstance(Tracer::System),
                "OutputWriter::writeTableGroup(Data::Table::TableGroup &)");
    ErrorScope errors(trace);
    assert(m_Writer != 0);
    long r = onDocumentStart(*m_Writer);
    // An empty group skips the loop and still gets a document start and end.
    for (std::size_t i = 0; r == 0 && i < group.size(); ++i) {
        r = writeTable(group[i], *m_Writer);
    }
    if (r == 0) {
        r = onDocumentEnd(*m_Writer);
    }
    // Only a complete document is committed; without it the output is discarded on close.
    if (r == 0) {
        // The commit's code replaces r, so a failure here is traced twice, first with the output's
        // name and then with the code.
        r = m_Writer->commit();
        if (r != 0) {
            TRACE_ERROR(trace) << "Unable to write the report to " << m_Writer->getOutputName()
                               << ": " << m_Writer->getFailure();
        }
    }
    if (r != 0) {
        TRACE_ERROR(trace) << "The output writer was not able to generate the output (err = " << r
                           << ")";
    }
    return errors.pass(r);
}

long OutputWriter::writeTable(Data::Table* i_Table, Writer& writer) {
    assert(i_Table != 0);
    long r = onTableStart(i_Table->m_Name, writer);
    if (r == 0) {
        r = onTableWrite(*i_Table, writer);
    }
    // onTableEnd is skipped for a table whose start or write failed, and the failing hook's code
    // is returned.
    if (r == 0) {
        r = onTableEnd(writer);
    }
    return r;
}

}  // namespace OutputWriter
